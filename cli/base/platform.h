#pragma once
// What a platform gives flashlyn-cli: its ports, files, clock and waits, the
// terminal, the interrupt, the environment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/base/program.h"
#include "cli/base/served_station.h"
#include "framework/comm.h"
#include "framework/device_watch.h"
#include "framework/files.h"
#include "framework/log_files.h"
#include "framework/serial_ports.h"
#include "framework/text_input.h"
#include "framework/timer_loop.h"
#include "unlock_text.h"

namespace cli {

// The records database (--db, `records`), the records wing's: named here so
// that a platform without one leaves it out.
struct DbUrl;
class Recorder;
class RecordDatabase;
using ServerNewsSink = std::function<void(bool up, std::size_t waiting, const std::string& why)>;

struct Platform {
    fw::ICommApi* comm = nullptr;
    fw::IFileApi* files = nullptr;
    fw::ITimerHost* timers = nullptr;
    // Makes `dir` the working directory; false with the reason otherwise.
    std::function<bool(const CString& dir, std::string& why)> changeDirectory;
    // Standard output (the results) and standard error (the progress, the
    // status and the messages) are terminals.
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    std::function<int()> terminalWidth;  // standard error's columns, 0 when unknown
    TextSink out = StandardOutput();
    TextSink err = StandardError();
    // Called before the download starts: Ctrl-C (and the platform's other
    // polite ends) is the Stop press from then on.
    std::function<void()> armInterrupt;
    // The exit status of a download that an interrupt stopped (130 for Ctrl-C,
    // 128 plus the signal's number for others); none: 130.
    std::function<int()> interruptStatus;
    // Rows can be redrawn in place (cursor movement): one line per port.
    bool terminalHasCursorControl = true;
    // The terminal moves no cursor at all (TERM=dumb or unset): plain lines.
    bool terminalIsPlain = false;
    // The terminal shows colours (escape sequences), unless NO_COLOR is set.
    bool terminalHasColour = true;
    // The candidate ports (--ports, and after a port that does not open); none: not offered.
    fw::ISerialPorts* ports = nullptr;
    // Devices coming and going, for the station; none: it opens to look.
    fw::IDeviceWatch* deviceWatch = nullptr;
    // An environment variable; none: no environment.
    std::function<const char*(const char*)> getEnv;
    char pathListSeparator = ':';
    // The ports a --port pattern stands for (a glob on POSIX), in order; none,
    // or no match: the name as typed.
    std::function<std::vector<CString>(const CString&)> expandPort;
    // Whether `path` is a folder, for a pattern's; none: not known.
    std::function<bool(const CString& path)> isFolder;
    // The device a port name stands for, the same for every name of it (a
    // link and its target; COM3 and \\.\com3), only compared; none: each
    // name is a device of its own.
    std::function<CString(const CString&)> portIdentity;
    // The names each port's device keeps wherever it is plugged in, for the
    // log, from one look at the system's ports (a batch begins with one);
    // none: the system has none.
    std::function<std::vector<fw::PortStableNames>(const std::vector<CString>&)> portStableNames;
    // This computer's name, for the log; none: not known.
    std::function<std::string()> hostName;
    // The wall clock, milliseconds since 1970-01-01 UTC, for the log.
    std::function<std::int64_t()> wallClockMs;
    // The files that keep the download log; none: --log is refused.
    fw::ILogFiles* logFiles = nullptr;
    // Whether every text `out` took reached it so far; false with the
    // system's reason. `close`: nothing more follows, and it is closed (a
    // close may report a write that no flush did). None: it always does.
    std::function<bool(bool close, std::string& why)> outputKept;
    // The unlock text in use is the placeholder, which only the virtual
    // display takes: -V and each download's start say so.
    bool unlockIsPlaceholder = flashlyn_build::kUnlockIsPlaceholder;
    // The 18 bytes of the unlock text read from its file, kept by the caller
    // for the run; none: the build's.
    const std::uint8_t* unlockText = nullptr;
    // The file it was read from ("": the build's); why that file was refused
    // ("": it was not), which stops a download before anything is sent.
    std::string unlockFile;
    std::string unlockRefusal;
    // Why the file `path` may not hold a secret (its owner, its mode), naming
    // it as `what`; "" when it may. None: no such checks here.
    std::function<std::string(const std::string& what, const CString& path)> privateFileProblem;
    // Fills `size` bytes from the system's random source, for the records'
    // ids; false when it gives none. None: no source.
    std::function<bool(std::uint8_t* bytes, std::size_t size)> randomBytes;
    // Opens the source of scanned unit serials: standard input for "" (on a
    // terminal without its echo, which would break the rows, until the
    // source goes), else the serial barcode scanner at `port`; null with the
    // reason. None: this system reads no scans.
    std::function<std::unique_ptr<fw::ITextInput>(const CString& port, std::string& why)>
        openScanInput;
    // The USB device `port` is on, as the system tells it without opening
    // the port; empty ids: no USB device (a built-in serial port, a
    // pseudo-terminal). None: the system tells nothing.
    std::function<fw::UsbIds(const CString& port)> usbIdsOf;
    // Binds the live web view (--serve) and reads its log, before anything
    // is sent; null with the reason when refused. None: this build has none.
    std::function<std::unique_ptr<ServedStation>(const ServeSettings&, std::string& why)> serve;
    // Opens the station's recorder (OpenRecorder) and the records database
    // (OpenRecordDatabase); null with the reason. None: this build keeps no
    // database (--db and `records` are refused).
    std::function<std::unique_ptr<Recorder>(const DbUrl&, const std::string& spool,
                                            ServerNewsSink news, std::string& why)>
        openRecorder;
    std::function<std::unique_ptr<RecordDatabase>(const DbUrl&, std::string& why)>
        openRecordDatabase;
};

// Whether every text `platform.out` took reached it so far (see outputKept);
// false with the system's reason.
inline bool OutputKept(const Platform& platform, bool close, std::string& why) {
    return !platform.outputKept || platform.outputKept(close, why);
}

}  // namespace cli
