// flashlyn-cli on POSIX: the terminal, the ports through termios and the
// timers on the monotonic clock.

#include <glob.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/base/port_names.h"
#include "cli/records/record_database.h"
#include "cli/run/run_cli.h"
#include "platform/posix/device_watch.h"
#include "platform/posix/port_checks.h"
#include "platform/posix/posix_comm.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_log_files.h"
#include "platform/posix/posix_timer_host.h"
#include "platform/posix/scan_input.h"
#include "platform/posix/serial_ports.h"
#include "platform/unlock_file.h"
#include "unlock_text.h"
#ifdef FLASHLYN_SERVE
#include "cli/web/station_service.h"
#include "platform/posix/web_server.h"
#endif

namespace {

// The width of standard error's terminal, where the progress is drawn.
int TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// The paths a --port pattern matches, sorted; a name without pattern
// characters, or one that matches nothing, gives none.
std::vector<CString> ExpandPort(const CString& pattern) {
    std::vector<CString> paths;
    if (!cli::IsPortPattern(pattern)) return paths;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.push_back(found.gl_pathv[i]);
    globfree(&found);
    return paths;
}

// A terminal that moves no cursor and shows no colour: TERM=dumb, or no
// TERM at all (a cron job, an editor's shell).
bool PlainTerminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// The unlock text from its file, when the system has one, into `platform`
// for the run; `setting` keeps the bytes and wipes them at its end.
void UseUnlockFile(cli::Platform& platform, unlock::UnlockSetting& setting) {
    unlock::LoadUnlockSetting(platform.getEnv(unlock::kUnlockFileVariable), setting);
    if (setting.source == unlock::UnlockSetting::Source::Refused) {
        platform.unlockRefusal = setting.why;
    } else if (setting.source == unlock::UnlockSetting::Source::File) {
        platform.unlockText = setting.text.data();
        platform.unlockFile = setting.path;
        platform.unlockIsPlaceholder = std::equal(setting.text.begin(), setting.text.end(),
                                                  std::begin(flashlyn_build::kUnlockPlaceholder));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The kernel may defer a timer by its slack; the pacing wants it on time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A reader that goes away (`| head`) must not end a download half way:
    // its output stops, and the download's end shows in the exit status.
    signal(SIGPIPE, SIG_IGN);
    // A log past the size limit (ulimit -f) is a record that failed, which
    // the program reports, not its end.
    signal(SIGXFSZ, SIG_IGN);

    posix::PosixCommApi comm;
    posix::PosixFileApi files;
    posix::PosixLogFiles logFiles;
    posix::PosixTimerHost timers;
    posix::SysfsSerialPorts ports;
    posix::InotifyDeviceWatch deviceWatch;
    timers.AddWakeFd(deviceWatch.Fd());

    cli::Platform platform;
    platform.comm = &comm;
    platform.files = &files;
    platform.timers = &timers;
    platform.changeDirectory = [](const CString& dir, std::string& why) {
        if (chdir(dir.c_str()) == 0) return true;
        why = std::strerror(errno);
        return false;
    };
    platform.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    platform.errorIsTerminal = isatty(STDERR_FILENO) == 1;
    platform.terminalIsPlain = PlainTerminal();
    platform.terminalHasCursorControl = !platform.terminalIsPlain;
    platform.terminalHasColour = !platform.terminalIsPlain;
    platform.terminalWidth = TerminalWidth;
    platform.armInterrupt = [&timers] { timers.ArmInterrupt(); };
    platform.interruptStatus = [] { return 128 + posix::PosixTimerHost::InterruptSignal(); };
    platform.ports = &ports;
    platform.deviceWatch = &deviceWatch;
    platform.getEnv = [](const char* name) -> const char* { return std::getenv(name); };
    platform.pathListSeparator = ':';
    platform.expandPort = ExpandPort;
    platform.isFolder = [](const CString& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    platform.portIdentity = posix::PortIdentity;
    platform.portStableNames = [&ports](const std::vector<CString>& names) {
        return ports.StableNames(names);
    };
    platform.usbIdsOf = [&ports](const CString& port) { return ports.UsbIdsOf(port); };
    platform.hostName = [] {
        char name[256] = {};
        return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
    };
    platform.randomBytes = [](std::uint8_t* bytes, std::size_t size) {
        // A few bytes from the kernel's pool, which getrandom gives whole once it is ready.
        while (size > 0) {
            const ssize_t got = getrandom(bytes, size, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    };
    platform.wallClockMs = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };

    platform.openScanInput = [&timers](const CString& port, std::string& why) {
        return posix::OpenScanInput(port, &timers, why);
    };

    platform.logFiles = &logFiles;
    platform.outputKept = cli::StandardOutputKept;
    // Without the records database in the build these say why.
    platform.openRecorder = cli::OpenRecorder;
    platform.openRecordDatabase = cli::OpenRecordDatabase;
#ifdef FLASHLYN_SERVE
    platform.serve = [&platform](const cli::ServeSettings& settings, std::string& why) {
        return cli::ServeStation(
            settings, platform.wallClockMs,
            [](const std::string& host, bool v6, int port, bool& badAddress, std::string& reason) {
                return posix::ListenForWeb(host, v6, port, badAddress, reason);
            },
            why);
    };
#endif

    unlock::UnlockSetting unlockSetting;
    UseUnlockFile(platform, unlockSetting);
    platform.privateFileProblem = unlock::PrivateFileProblem;

    return cli::RunCli(argc, argv, platform);
}
