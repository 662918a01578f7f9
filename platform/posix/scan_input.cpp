#include "platform/posix/scan_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/port_checks.h"
#include "platform/posix/posix_timer_host.h"
#include "platform/posix/termios_settings.h"

namespace posix {

namespace {

// A port that reads end of file has hung up (a USB scanner unplugged); the
// system gives no error code for it.
constexpr const char* kHungUp = "the port hung up";
constexpr const char* kOwnTerminal = "is this program's own terminal, not a scanner's port";
constexpr const char* kNotATerminal =
    "is a character device but not a terminal, so not a serial port";

// One call takes at most this much, so that a source that never ends
// (/dev/zero as standard input) cannot hold the loop; the rest wakes the
// next wait.
constexpr std::size_t kMostPerTake = 1 << 20;

class ScanInput : public fw::BufferedTextInput {
public:
    // `owned`: a port, closed at the end; otherwise standard input.
    ScanInput(int fd, bool owned, PosixTimerHost* wake) : m_fd(fd), m_owned(owned), m_wake(wake) {
        if (m_wake) m_wake->AddWakeFd(m_fd);
    }
    ~ScanInput() override {
        Release();
        if (m_echoOff) RestoreEcho();
    }
    ScanInput(const ScanInput&) = delete;
    ScanInput& operator=(const ScanInput&) = delete;

    // Standard input on a terminal: the echo off, the rest as it is.
    void SilenceTerminal() {
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0) return;
        m_saved = tio;
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        if (tio.c_lflag != m_saved.c_lflag && tcsetattr(m_fd, TCSANOW, &tio) == 0) m_echoOff = true;
    }


private:
    void Read() override {
        if (m_ended) return;
        char buffer[65536];
        std::size_t got = 0;
        while (got < kMostPerTake) {
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            if (pfd.revents & POLLNVAL) return End(std::strerror(EBADF));
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_pending.append(buffer, static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return End(m_owned ? kHungUp : "");
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Hung up with nothing to read: the end, or the wait would
                // wake on it for ever.
                if (pfd.revents & (POLLHUP | POLLERR)) return End(kHungUp);
                return;
            }
            return End(std::strerror(errno));
        }
    }

    void End(const std::string& why) {
        m_ended = true;
        m_why = why;
        Release();
    }

    // The descriptor leaves the wait; a port is closed, for whoever opens it next.
    void Release() {
        if (m_fd < 0) return;
        if (m_wake) m_wake->RemoveWakeFd(m_fd);
        if (m_owned) {
            ioctl(m_fd, TIOCNXCL);
            close(m_fd);
            m_fd = -1;
        }
    }

    // The echo as it was; anything else changed meanwhile stays changed.
    void RestoreEcho() {
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0) return;
        const tcflag_t bits = ECHO | ECHONL;
        tio.c_lflag = (tio.c_lflag & ~bits) | (m_saved.c_lflag & bits);
        tcsetattr(m_fd, TCSANOW, &tio);
    }

    int m_fd;
    bool m_owned;
    PosixTimerHost* m_wake;
    bool m_echoOff = false;
    termios m_saved{};
};

bool IsOwnTerminal(int fd, const struct stat& st) {
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) return true;  // /dev/tty
    const pid_t session = tcgetsid(fd);
    if (session != -1 && session == getsid(0)) return true;
    const std::vector<dev_t> standard = StandardTerminals();
    return std::find(standard.begin(), standard.end(), st.st_rdev) != standard.end();
}

// Why `st` can be no scanner's port before it is opened (opening the
// pseudo-terminal multiplexer makes a new terminal); nullptr when it may be.
const char* NotAPortBeforeOpen(const struct stat& st) {
    if (const char* what = NotADevice(st.st_mode)) return what;
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) return kOwnTerminal;
    return NotAPortByType(st.st_mode, st.st_rdev);
}

}  // namespace

std::unique_ptr<fw::ITextInput> ReadScansFrom(int fd, PosixTimerHost* wake) {
    auto input = std::make_unique<ScanInput>(fd, false, wake);
    if (isatty(fd)) input->SilenceTerminal();
    return input;
}

std::unique_ptr<fw::ITextInput> OpenScanPort(const CString& path, PosixTimerHost* wake,
                                             std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (const char* what = NotAPortBeforeOpen(st)) {
            why = what;
            return nullptr;
        }
    }
    // Non-blocking: the program owns this descriptor, and a read with
    // nothing there must say so rather than give 0, which is the hang-up.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    auto refuse = [&](const std::string& reason) -> std::unique_ptr<fw::ITextInput> {
        close(fd);
        why = reason;
        return nullptr;
    };
    termios tio{};
    if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (const char* what = NotAPortBeforeOpen(st)) return refuse(what);
    if (tcgetattr(fd, &tio) != 0) return refuse(kNotATerminal);
    if (IsOwnTerminal(fd, st)) return refuse(kOwnTerminal);
    // As the display's port: the lock keeps out every program that asks for
    // it, TIOCEXCL the other opens of the terminal but root's.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse("another program has it open");
    MakeRaw(tio);
    // A read of nothing then fails with EAGAIN (as O_NONBLOCK says), and a
    // read of 0 is only ever the hang-up.
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return refuse(std::strerror(errno));
    ioctl(fd, TIOCEXCL);
    return std::make_unique<ScanInput>(fd, true, wake);
}

std::unique_ptr<fw::ITextInput> OpenScanInput(const CString& port, PosixTimerHost* wake,
                                              std::string& why) {
    if (port.empty()) return ReadScansFrom(STDIN_FILENO, wake);
    return OpenScanPort(port, wake, why);
}

}  // namespace posix
