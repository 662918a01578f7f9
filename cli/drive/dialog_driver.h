#pragma once
// Drives one main window kept in memory, for one port: the dialog, its
// window and timers, and what the command line puts between the dialog and
// the platform (a start-up probe of the fixed path answered without a
// device, the checked bytes handed to the loader). The rest of the command
// line sees the dialog only through this class, in its own terms: the
// command sets, a download of these bytes on this port, its progress and
// messages as events, and its outcome.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/drive/pinned_files.h"
#include "cli/drive/probe_bypass.h"
#include "framework/app.h"
#include "framework/comm.h"
#include "framework/files.h"
#include "framework/memory_window.h"
#include "framework/timer_loop.h"

class CFlashlynDlg;

namespace cli {

// One row of the command-set table.
struct CommandSetRow {
    CString displayName;  // as the list shows it
    CString fileName;     // upper-cased, as the dialog names it
    CString diskName;     // as the directory gave it: two may differ in case alone
};

// What the window shows of a download at one moment.
struct DialogProgress {
    CString status;  // the status text, as the dialog wrote it
    bool statusShown = false;
    bool downloading = false;
    int eraseTicksLeft = 0;  // while downloading: 0 once the lines go out
    int linesSent = 0;
    int lineCount = 0;  // lines loaded
    int barPos = 0, barLower = 0, barUpper = 0;
};

// How a download ended.
struct DownloadOutcome {
    // The exit status the dialog's last message stands for; none when no
    // message said how it ended (the download did not start).
    std::optional<int> status;
    unsigned messageId = 0;  // that message's id; 0: none
    std::string message;     // its text, printable, on one line
    CString port;            // the port as opened: the name typed, or the fixed path
    // The entry command went out whole: the display's erase began, and from
    // then on an end short of completion leaves it erased and partly written.
    bool entrySent = false;
    // A write cycle found another device than the first one did, and wrote
    // nothing to it.
    bool deviceChanged = false;
    int linesSent = 0;  // a failed write: the line it failed on, counted from 1
    int lineCount = 0;
    std::uint64_t bytesWritten = 0;              // every byte the port took, entry command included
    std::optional<std::uint32_t> imageCrc32;     // completed: of the flash image it wrote
    std::optional<fw::OpenFailure> openFailure;  // the port's reason when it did not open
};

class DialogDriver {
public:
    DialogDriver(fw::ICommApi& comm, fw::IFileApi& files, fw::ITimerHost& host);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // The dialog's start-up: it lists the command sets and looks for the
    // display at its fixed path, unless `probeDevice` is false (a port named,
    // a display found already). False when the start-up ended the program:
    // StatusShown() says why.
    bool StartUp(bool probeDevice);

    // Why the start-up's look at the fixed path found no display.
    fw::OpenFailure ProbeFailure() const { return m_comm.LastOpenFailure(); }

    // The exit status the messages shown so far stand for, the last one first.
    std::optional<int> StatusShown() const;

    // --- the command sets --------------------------------------------------------------
    int CommandSetCount();
    CommandSetRow CommandSet(int row);
    // The path the loader opens for the row.
    CString CommandSetPath(int row) const;
    // The directory the command sets were listed from.
    CString Directory() const;
    // Loads a row as the press does, reading `bytes` in place of the file
    // when given. The lines it kept, or none when the loader refused the
    // file (its message shown). `bytesRead`: the bytes given were read.
    std::optional<std::vector<CString>> LoadCommandSet(int row,
                                                       const std::vector<std::uint8_t>* bytes,
                                                       bool* bytesRead = nullptr);

    // --- a download --------------------------------------------------------------------
    // The unlock text the dialog sends (18 bytes, kept by the caller); none:
    // the build's.
    void SetUnlockText(const std::uint8_t* text);
    // The port the download is for (empty: the display's fixed path), named
    // in its outcome however early it ends, a start-up that fails included.
    void SetPort(const CString& port) { m_port = port; }
    // Selects the command set `diskName`, types `port` into the port box
    // (empty: the display's fixed path) and presses Start; the loader reads
    // `bytes`, the checked ones. False when the set is no longer in the table:
    // nothing was pressed.
    bool StartDownload(const CString& port, const CString& diskName,
                       const std::vector<std::uint8_t>& bytes);
    // Takes the lock of the port named for the next download now (see
    // ProbeBypassCommApi::LockAhead); Exit gives it up if no press took it.
    void LockAhead(const CString& port) { m_comm.LockAhead(port); }
    // The download runs, or its window still has a timer to deliver.
    bool Busy() const;
    // When the next tick falls due; kNoDeadline when none.
    std::uint64_t NextDueNs() const;
    // Delivers the tick that is due, if one is.
    void FireDue();
    // The Stop press, when a download runs.
    void Stop();
    // The press's entry command went out whole: the display's erase began.
    bool EntrySent() const;
    // How it ended; the byte count is taken, so call it once.
    DownloadOutcome TakeOutcome();
    // The operator's Exit: the port link object goes with it.
    void Exit();

    // --- events ------------------------------------------------------------------------
    // The status text or the progress bar changed.
    std::function<void(const DialogProgress&)> onProgress;
    // A message box, shown at once: its text made printable, and its id.
    std::function<void(const std::string& text, unsigned id)> onMessage;
    // No lock can be made for the port: the download goes on unprotected.
    std::function<void(const CString& port, const fw::OpenFailure& why)> onLockNotHeld;
    // Where the pause after the entry command waits (ns on the host's clock);
    // none: the thread sleeps.
    std::function<void(std::uint64_t deadlineNs)> sleeper;

private:
    class ConsoleApp;
    class Scope;
    DialogProgress Progress();
    void NoteOpenFailure();

    std::unique_ptr<ConsoleApp> m_app;
    ProbeBypassCommApi m_comm;
    PinnedFileApi m_files;
    fw::TimerLoop m_timers;
    fw::MemoryWindow m_window;
    std::unique_ptr<CFlashlynDlg> m_dlg;
    CString m_port;                     // as typed for the download; empty: the fixed path
    bool m_pressed = false;             // Start was pressed: the dialog holds the port
    std::uint64_t m_writesAtPress = 0;  // the whole writes before that press
    std::optional<fw::OpenFailure> m_openFailure;
};

}  // namespace cli
