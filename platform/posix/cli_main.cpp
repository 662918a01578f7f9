// flashlyn-cli on POSIX: the terminal, the ports through termios and the
// timers on the monotonic clock.

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/session.h"
#include "platform/posix/posix_comm.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_timer_host.h"

namespace {

int TerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

int main(int argc, char** argv) {
    // The kernel may defer a timer by its slack; the pacing wants it on time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A reader that goes away (`| head`) must not end a download half way:
    // its output stops, and the download's end shows in the exit status.
    signal(SIGPIPE, SIG_IGN);

    posix::PosixCommApi comm;
    posix::PosixFileApi files;
    posix::PosixTimerHost timers;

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
    platform.terminalWidth = TerminalWidth;
    platform.armInterrupt = [&timers] { timers.ArmInterrupt(); };
    platform.interruptStatus = [] { return 128 + posix::PosixTimerHost::InterruptSignal(); };

    return cli::RunCli(argc, argv, platform);
}
