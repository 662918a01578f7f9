#pragma once
// What a download shows on a console: the status text and a progress bar
// with percent, lines sent and time left. On a terminal the line is redrawn
// in place; otherwise one line is written per status change and per tenth
// of the progress; quiet shows nothing. Messages go to standard error.

#include <cstdint>
#include <functional>
#include <string>

#include "framework/memory_window.h"
#include "framework/timer_loop.h"

class CFlashlynDlg;

namespace cli {

// Row: one row among several on a terminal (a download per port); the row's
// text goes to the row sink, which draws it, and messages too, one line each.
enum class ViewMode { Terminal, Lines, Quiet, Row };

// One moment of the download as the view shows it.
struct ProgressFigures {
    CString status;
    int percent = 0;
    bool sending = false;  // lines are going out (else the erase wait)
    int linesSent = 0;
    int lineCount = 0;
    std::int64_t leftMs = -1;  // -1: not known
};

// "m:ss", rounded up to whole seconds.
std::string FormatDuration(std::int64_t ms);
// The line drawn on a terminal of `width` columns; never longer than width - 1.
std::string FormatTerminalLine(const ProgressFigures& figures, int width);
// The line written at each tenth when the output is no terminal.
std::string FormatRecordLine(const ProgressFigures& figures);

using TextSink = std::function<void(const std::string&)>;

// Shows a main window kept in memory: connect its change and message hooks.
class ProgressView {
public:
    ProgressView(ViewMode mode, fw::MemoryWindow& window, fw::ITimerHost& clock, TextSink out,
                 TextSink err, std::function<int()> width);

    // The dialog whose download is shown.
    void Follow(const CFlashlynDlg* dlg) { m_dlg = dlg; }
    // Where a Row view draws its text.
    void SetRowSink(TextSink row) { m_row = std::move(row); }

    // The text, visibility or position of control `id` changed.
    void ControlChanged(int id);
    // A message box: shown at once, nobody has to close it.
    void ShowMessage(const CString& text);
    // Ends a line left open on the terminal.
    void Finish();

    ProgressFigures Figures();

private:
    void EndLine();

    ViewMode m_mode;
    fw::MemoryWindow& m_window;
    fw::ITimerHost& m_clock;
    TextSink m_out;
    TextSink m_err;
    std::function<int()> m_width;
    TextSink m_row;
    const CFlashlynDlg* m_dlg = nullptr;

    bool m_lineOpen = false;
    std::string m_drawn;
    CString m_lastStatus;
    bool m_haveStatus = false;
    int m_lastTenth = 0;
    bool m_wasSending = false;
    std::uint64_t m_sendStartNs = 0;
};

}  // namespace cli
