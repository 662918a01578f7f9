#include "platform/posix/port_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

namespace posix {

namespace {

// Whether the terminal open on `fd` is the program's own: its controlling
// terminal (by /dev/tty or by its own name), or the terminal of its
// standard input, output or error.
bool IsOwnTerminal(int fd, const struct stat& st) {
    // /dev/tty stands for the controlling terminal, whichever it is.
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) return true;
    const pid_t session = tcgetsid(fd);
    if (session != -1 && session == getsid(0)) return true;
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (isatty(standard) && fstat(standard, &own) == 0 && S_ISCHR(own.st_mode) &&
            own.st_rdev == st.st_rdev)
            return true;
    }
    return false;
}

}  // namespace

const char* NotADevice(mode_t mode) {
    if (S_ISCHR(mode)) return nullptr;
    if (S_ISREG(mode)) return "is a regular file, not a serial port";
    if (S_ISDIR(mode)) return "is a directory, not a serial port";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a serial port";
    if (S_ISSOCK(mode)) return "is a socket, not a serial port";
    if (S_ISBLK(mode)) return "is a block device, not a serial port";
    return "is not a device, so not a serial port";
}

const char* NotAPortReason(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "cannot be examined, so not taken for a serial port";
    if (const char* what = NotADevice(st.st_mode)) return what;
    if (!isatty(fd)) return "is a character device but not a terminal, so not a serial port";
    if (IsOwnTerminal(fd, st)) return "is this program's own terminal, not the display's port";
    return nullptr;
}

}  // namespace posix
