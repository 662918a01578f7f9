#include "platform/posix/posix_comm.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The HDB UUCP lock file text: the process id in ten columns and a line feed.
CString LockText(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

// The process id a lock file holds: ASCII (HDB UUCP), or an int in binary
// (the older convention); 0 for anything else.
pid_t ParseLockText(const char* text, std::size_t length) {
    long pid = 0;
    std::size_t i = 0;
    while (i < length && text[i] == ' ') ++i;
    const std::size_t digits = i;
    while (i < length && text[i] >= '0' && text[i] <= '9' && pid < 100000000000L)
        pid = pid * 10 + (text[i++] - '0');
    const bool ascii = i > digits && (i == length || text[i] == '\n');
    if (ascii) return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
    if (length == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    return 0;
}

bool ProcessLives(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// What an existing lock file showed.
enum class Existing {
    Gone,          // no longer there, or replaced meanwhile: look again
    Removed,       // its process had ended; removed
    Held,          // a living process holds it (`holder`; 0: unknown)
    Ours,          // it holds this process's id
    NotRemovable,  // its process had ended, but it cannot be removed (`error`)
};

// Looks at the lock file `path`, under flock so that two programs that take
// over the same stale lock cannot both win: each removes it only while it
// holds the file's flock, and only the file the path still names.
Existing InspectLock(const CString& path, pid_t& holder, int& error) {
    holder = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Existing::Gone;
        return Existing::Held;  // there, but not ours to read: someone's
    }
    bool guarded = false;
    for (int tries = 0; tries < 200 && !guarded; ++tries) {
        guarded = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!guarded) poll(nullptr, 0, 1);
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        close(fd);
        return Existing::Gone;
    }
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    holder = n > 0 ? ParseLockText(text, static_cast<std::size_t>(n)) : 0;
    Existing result = Existing::Held;
    if (holder == getpid()) {
        result = Existing::Ours;
    } else if (holder > 0 && guarded && !ProcessLives(holder)) {
        result = Existing::Removed;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = errno;
            result = Existing::NotRemovable;
        }
    }
    close(fd);
    return result;
}

}  // namespace

CString DefaultLockDirectory() {
    const char* dir = std::getenv("FLASHLYN_LOCK_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    struct stat st {};
    if (stat("/var/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/var/lock";
    return "/run/lock";
}

CString LockFileName(const CString& devicePath) {
    CString path = devicePath;
    if (char* real = realpath(devicePath.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const CString name = slash == CString::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return CString();
    return "LCK.." + name;
}

PosixCommApi::PosixCommApi(CString lockDirectory) : m_lockDirectory(std::move(lockDirectory)) {}

PosixCommApi::~PosixCommApi() {
    while (!m_ports.empty()) CloseHandle(m_ports.begin()->first);
    while (!m_locks.empty()) UnlockPort(m_locks.begin()->first);
}

PosixCommApi::Port* PosixCommApi::Find(fw::PortHandle port) {
    const auto it = m_ports.find(static_cast<int>(port));
    return it == m_ports.end() ? nullptr : &it->second;
}

fw::PortHandle PosixCommApi::OpenExclusive(const CString& name) {
    m_failure = fw::OpenFailure();
    // Non-blocking, so that a serial line without carrier, or a FIFO, cannot
    // stall the open; writes wait through poll. Never as the controlling
    // terminal.
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A file that is no device says so rather than why it did not open
        // (a socket does not open at all; a file may be read-only).
        struct stat st {};
        const char* what = stat(name.c_str(), &st) == 0 ? NotADevice(st.st_mode) : nullptr;
        m_failure = what ? NotAPort(what) : SystemFailure(error);
        return fw::kInvalidPort;
    }
    // Only a terminal that is not the program's own is a port: a file, a
    // FIFO or /dev/null would take the download and lose it, and the
    // program's own terminal would show it. Nothing has been changed yet.
    if (const char* what = NotAPortReason(fd)) {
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
    Port port;
    termios tio{};
    port.isTerminal = tcgetattr(fd, &tio) == 0;
    if (port.isTerminal) {
        ioctl(fd, TIOCEXCL);
        // Bytes go out as written, whatever the port is called.
        MakeRaw(tio);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            m_failure = SystemFailure(errno);
            ioctl(fd, TIOCNXCL);
            close(fd);
            return fw::kInvalidPort;
        }
    }
    port.flags = kInitialFlags;
    m_ports[fd] = port;
    return fd;
}

bool PosixCommApi::GetCommState(fw::PortHandle port, fw::CommState& state) {
    Port* p = Find(port);
    termios tio{};
    if (!p || !p->isTerminal || tcgetattr(static_cast<int>(port), &tio) != 0) return false;
    state = CommStateFromTermios(tio, p->flags);
    return true;
}

bool PosixCommApi::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    Port* p = Find(port);
    termios tio{};
    if (!p || !p->isTerminal || tcgetattr(static_cast<int>(port), &tio) != 0) return false;
    if (!CommStateToTermios(state, tio)) return false;
    if (tcsetattr(static_cast<int>(port), TCSANOW, &tio) != 0) return false;
    p->flags = state.Flags;
    return true;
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
    if (p->isTerminal) {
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
    if (it->second.isTerminal) ioctl(it->first, TIOCNXCL);
    m_ports.erase(it);
    return close(static_cast<int>(port)) == 0;
}

fw::PortLock PosixCommApi::NoLock(int error, const CString& what) {
    m_failure = fw::OpenFailure();
    m_failure.kind = fw::OpenFailure::Kind::NoLock;
    m_failure.code = static_cast<std::uint32_t>(error);
    m_failure.text = what + (error ? CString(": ") + std::strerror(error) : CString());
    return fw::PortLock::NotHeld;
}

fw::PortLock PosixCommApi::LockPort(const CString& name) {
    m_failure = fw::OpenFailure();
    if (m_locks.count(name)) return fw::PortLock::Held;
    const CString file = LockFileName(name);
    if (file.empty()) return NoLock(0, "'" + name + "' names no device to lock");
    const CString path = m_lockDirectory + "/" + file;

    // The whole text first, under a name of its own; the link then makes the
    // lock file appear complete, or not at all.
    CString temporary = m_lockDirectory + "/LTMP.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return NoLock(errno, "cannot create " + path);
    const CString text = LockText(getpid());
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fchmod(fd, 0644) == 0;
    const int writeError = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return NoLock(writeError, "cannot write " + temporary);
    }

    fw::PortLock result = fw::PortLock::InUse;
    pid_t holder = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (link(temporary.c_str(), path.c_str()) == 0) {
            result = fw::PortLock::Held;
            break;
        }
        if (errno != EEXIST) {
            const int error = errno;
            unlink(temporary.c_str());
            return NoLock(error, "cannot create " + path);
        }
        int error = 0;
        const Existing existing = InspectLock(path, holder, error);
        if (existing == Existing::Gone || existing == Existing::Removed) continue;
        if (existing == Existing::Ours) {
            result = fw::PortLock::Held;
            break;
        }
        if (existing == Existing::NotRemovable) {
            unlink(temporary.c_str());
            return NoLock(error, "cannot remove the lock file " + path + " of process " +
                                     std::to_string(holder) + ", which has ended");
        }
        break;  // held
    }
    unlink(temporary.c_str());
    if (result == fw::PortLock::Held) {
        m_locks[name] = path;
        return result;
    }
    m_failure.kind = fw::OpenFailure::Kind::InUse;
    m_failure.holder = static_cast<std::uint32_t>(holder);
    m_failure.text = "lock file " + path;
    return result;
}

void PosixCommApi::UnlockPort(const CString& name) {
    const auto it = m_locks.find(name);
    if (it == m_locks.end()) return;
    const CString path = it->second;
    m_locks.erase(it);
    // Only a lock file that still holds this process's id is removed.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n > 0 && ParseLockText(text, static_cast<std::size_t>(n)) == getpid()) unlink(path.c_str());
}

}  // namespace posix
