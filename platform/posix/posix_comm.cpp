#include "platform/posix/posix_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/port_checks.h"
#include "platform/posix/termios_settings.h"

namespace posix {

namespace {

// A port as Windows opens one: binary, DTR and RTS raised while open.
constexpr std::uint32_t kInitialFlags = fw::kCommFlagBinary | (1u << 4) | (1u << 12);

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

fw::WriteResult Failed(std::uint32_t written, int error) {
    fw::WriteResult result;
    result.status = fw::WriteStatus::Error;
    result.bytesWritten = written;
    result.error = static_cast<std::uint32_t>(error);
    return result;
}

fw::OpenFailure SystemFailure(int error) {
    fw::OpenFailure failure;
    failure.kind = fw::OpenFailure::Kind::System;
    failure.code = static_cast<std::uint32_t>(error);
    failure.text = std::strerror(error);
    switch (error) {
        case EACCES:
            failure.cause = fw::OpenFailure::Cause::Denied;
            break;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            failure.cause = fw::OpenFailure::Cause::Missing;
            break;
        case EBUSY:
            failure.cause = fw::OpenFailure::Cause::Busy;
            break;
        default:
            break;
    }
    return failure;
}

fw::OpenFailure NotAPort(const char* what) {
    fw::OpenFailure failure;
    failure.kind = fw::OpenFailure::Kind::NotAPort;
    failure.text = what;
    return failure;
}

// Field by field: the structure has padding.
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace

PosixCommApi::PosixCommApi(CString lockDirectory) : m_locks(std::move(lockDirectory)) {}

// The ports close first; the locks are given up after, as m_locks ends.
PosixCommApi::~PosixCommApi() {
    while (!m_ports.empty()) CloseHandle(m_ports.begin()->first);
    if (m_watchFd >= 0) close(m_watchFd);
}

PosixCommApi::Port* PosixCommApi::Find(fw::PortHandle port) {
    const auto it = m_ports.find(static_cast<int>(port));
    return it == m_ports.end() ? nullptr : &it->second;
}

fw::PortHandle PosixCommApi::OpenExclusive(const CString& name) {
    m_failure = fw::OpenFailure();
    // What stat tells is refused before anything opens the name: opening the
    // pseudo-terminal multiplexer makes a new terminal, and a file that is no
    // device says so rather than why it did not open (a socket does not open
    // at all; a file may be read-only).
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        const char* what = NotAPortByType(st.st_mode, st.st_rdev);
        if (what == nullptr) what = NotATerminalClassOf(st.st_rdev);
        if (what) {
            m_failure = NotAPort(what);
            return fw::kInvalidPort;
        }
    }
    // Non-blocking, so that a serial line without carrier, or a FIFO, cannot
    // stall the open; writes wait through poll. Never as the controlling
    // terminal.
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_failure = SystemFailure(errno);
        return fw::kInvalidPort;
    }
    // Only a terminal that is not the program's own is a port: a file, a
    // FIFO or /dev/null would take the download and lose it, and the
    // program's own terminal would show it. Asked again of what opened, which
    // may no longer be what stat saw. Nothing has been changed yet.
    termios tio{};
    if (const char* what = NotAPortReason(fd, StandardTerminals(), tio)) {
        close(fd);
        m_failure = NotAPort(what);
        return fw::kInvalidPort;
    }
    // TIOCEXCL keeps out other opens of the terminal, but not root's; the
    // lock keeps out every program that asks for it, this one included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        m_failure.kind = fw::OpenFailure::Kind::InUse;
        m_failure.cause = fw::OpenFailure::Cause::Busy;
        m_failure.text = "another program has it open";
        return fw::kInvalidPort;
    }
    // A terminal, as the checks found.
    Port port;
    ioctl(fd, TIOCEXCL);
    // Bytes go out as written, whatever the port is called. A terminal keeps
    // its settings from one open to the next: mostly they are raw already,
    // as read just now.
    termios raw = tio;
    MakeRaw(raw);
    if (SameSettings(raw, tio)) {
        port.settings = tio;
        port.settingsRead = true;
    } else if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        m_failure = SystemFailure(errno);
        ioctl(fd, TIOCNXCL);
        close(fd);
        return fw::kInvalidPort;
    }
    port.flags = kInitialFlags;
    m_ports[fd] = port;
    return fd;
}

bool PosixCommApi::GetCommState(fw::PortHandle port, fw::CommState& state) {
    Port* p = Find(port);
    if (!p) return false;
    // Only this program changes the settings of a port it holds exclusively.
    if (!p->settingsRead && tcgetattr(static_cast<int>(port), &p->settings) != 0) return false;
    p->settingsRead = true;
    state = CommStateFromTermios(p->settings, p->flags);
    return true;
}

bool PosixCommApi::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    Port* p = Find(port);
    if (!p) return false;
    if (!p->settingsRead && tcgetattr(static_cast<int>(port), &p->settings) != 0) return false;
    termios tio = p->settings;
    if (!CommStateToTermios(state, tio)) return false;
    // What the terminal took of them is read again when asked.
    p->settingsRead = false;
    if (tcsetattr(static_cast<int>(port), TCSANOW, &tio) != 0) return false;
    p->flags = state.Flags;
    return true;
}

const std::vector<dev_t>& PosixCommApi::StandardTerminals() {
    if (!m_standardTerminals) m_standardTerminals = posix::StandardTerminals();
    return *m_standardTerminals;
}

const char* PosixCommApi::NotATerminalClassOf(dev_t device) {
    const auto known = m_classes.find(device);
    if (known != m_classes.end()) return known->second;
    return m_classes[device] = NotATerminalClass(device);
}

bool PosixCommApi::SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) {
    Port* p = Find(port);
    if (!p) return false;
    p->timeouts = timeouts;
    return true;
}

bool PosixCommApi::EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) {
    if (!Find(port)) return false;
    int bits = TIOCM_DTR;
    const unsigned long request = function == fw::CommFunction::SetDtr ? TIOCMBIS : TIOCMBIC;
    return ioctl(static_cast<int>(port), request, &bits) == 0;
}

fw::WriteResult PosixCommApi::Write(fw::PortHandle port, const std::uint8_t* data,
                                    std::uint32_t length) {
    Port* p = Find(port);
    if (!p) return Failed(0, EBADF);
    const int fd = static_cast<int>(port);

    // No time-out when both parts are zero, as on Windows.
    const std::uint64_t budget =
        p->timeouts.WriteTotalTimeoutConstant +
        static_cast<std::uint64_t>(p->timeouts.WriteTotalTimeoutMultiplier) * length;
    const bool timed = budget != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);

    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed(done, errno);
        // The terminal's buffer is full: wait until it takes more, or the time is up.
        pollfd pfd{fd, POLLOUT, 0};
        const int wait = timed ? MillisecondsLeft(deadline) : -1;
        if (timed && wait == 0) return Failed(done, ETIMEDOUT);
        if (poll(&pfd, 1, wait) < 0 && errno != EINTR) return Failed(done, errno);
    }

    // The call ends when the bytes have left, as a serial write does on
    // Windows, so that DTR drops only after the last of them.
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        const int wait = timed ? MillisecondsLeft(deadline) : 1;
        if (timed && wait == 0) {
            const auto left = static_cast<std::uint32_t>(queued);
            return Failed(left < length ? length - left : 0, ETIMEDOUT);
        }
        poll(nullptr, 0, wait < 2 ? wait : 2);
    }

    fw::WriteResult result;
    result.status = fw::WriteStatus::Ok;
    result.bytesWritten = done;
    return result;
}

bool PosixCommApi::CloseHandle(fw::PortHandle port) {
    const auto it = m_ports.find(static_cast<int>(port));
    if (it == m_ports.end()) return false;
    // Exclusive mode outlives the descriptor on the terminal itself, so it
    // goes first: the next cycle must be able to open the port again.
    ioctl(it->first, TIOCNXCL);
    m_ports.erase(it);
    return close(static_cast<int>(port)) == 0;
}

fw::PortLock PosixCommApi::LockPort(const CString& name) {
    m_failure = fw::OpenFailure();
    return m_locks.Lock(name, m_failure);
}

void PosixCommApi::UnlockPort(const CString& name) {
    m_locks.Unlock(name);
}

}  // namespace posix

namespace posix {

fw::DeviceIdentity PosixCommApi::NoteDevice(fw::PortHandle port) {
    fw::DeviceIdentity identity;
    struct stat st {};
    if (!Find(port) || fstat(static_cast<int>(port), &st) != 0 || !S_ISCHR(st.st_mode))
        return identity;
    identity.known = true;
    identity.key = DeviceKey(st);
    // The node as opened, whatever name led to it. Without inotify (or
    // /proc) the key alone tells.
    if (m_watchFd < 0) m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(port);
        const int watch = inotify_add_watch(m_watchFd, self.c_str(), IN_DELETE_SELF | IN_UNMOUNT);
        if (watch >= 0) {
            m_watches[watch] = false;
            identity.watch = watch;
        } else if (m_watches.empty()) {
            close(m_watchFd);
            m_watchFd = -1;
        }
    }
    return identity;
}

void PosixCommApi::TakeNodeEvents() {
    if (m_watchFd < 0 || m_watches.empty()) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_watchFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // IN_IGNORED: the watch ended with its node (or its file system).
            const auto it = m_watches.find(event->wd);
            if (it != m_watches.end()) it->second = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool PosixCommApi::SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) {
    if (!noted.known) return true;
    if (noted.watch >= 0) {
        TakeNodeEvents();
        const auto it = m_watches.find(static_cast<int>(noted.watch));
        if (it == m_watches.end() || it->second) return false;
    }
    struct stat st {};
    if (!Find(port) || fstat(static_cast<int>(port), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return DeviceKey(st) == noted.key;
}

void PosixCommApi::ForgetDevice(const fw::DeviceIdentity& noted) {
    if (noted.watch < 0) return;
    const auto it = m_watches.find(static_cast<int>(noted.watch));
    if (it == m_watches.end()) return;
    if (!it->second) inotify_rm_watch(m_watchFd, it->first);
    m_watches.erase(it);
    // Between downloads nothing is watched, and nothing is kept open.
    if (m_watches.empty()) {
        close(m_watchFd);
        m_watchFd = -1;
    }
}

}  // namespace posix
