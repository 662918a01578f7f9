#include "platform/posix/port_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace posix {

namespace {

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

// No lock can be made here: `failure` says why; the port stays usable.
fw::PortLock NoLock(fw::OpenFailure& failure, int error, const CString& what) {
    failure = fw::OpenFailure();
    failure.kind = fw::OpenFailure::Kind::NoLock;
    failure.code = static_cast<std::uint32_t>(error);
    failure.text = what + (error ? CString(": ") + std::strerror(error) : CString());
    return fw::PortLock::NotHeld;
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

PortLockFiles::PortLockFiles(CString directory) : m_directory(std::move(directory)) {}

PortLockFiles::~PortLockFiles() {
    while (!m_held.empty()) Unlock(m_held.begin()->first);
}

fw::PortLock PortLockFiles::Lock(const CString& name, fw::OpenFailure& failure) {
    if (m_held.count(name)) return fw::PortLock::Held;
    const CString file = LockFileName(name);
    if (file.empty()) return NoLock(failure, 0, "'" + name + "' names no device to lock");
    const CString path = m_directory + "/" + file;

    // The whole text first, under a name of its own; the link then makes the
    // lock file appear complete, or not at all.
    CString temporary = m_directory + "/LTMP.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return NoLock(failure, errno, "cannot create " + path);
    const CString text = LockText(getpid());
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fchmod(fd, 0644) == 0;
    const int writeError = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return NoLock(failure, writeError, "cannot write " + temporary);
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
            return NoLock(failure, error, "cannot create " + path);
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
            return NoLock(failure, error,
                          "cannot remove the lock file " + path + " of process " +
                              std::to_string(holder) + ", which has ended");
        }
        break;  // held
    }
    unlink(temporary.c_str());
    if (result == fw::PortLock::Held) {
        m_held[name] = path;
        return result;
    }
    failure.kind = fw::OpenFailure::Kind::InUse;
    failure.holder = static_cast<std::uint32_t>(holder);
    failure.text = "lock file " + path;
    return result;
}

void PortLockFiles::Unlock(const CString& name) {
    const auto it = m_held.find(name);
    if (it == m_held.end()) return;
    const CString path = it->second;
    m_held.erase(it);
    // Only a lock file that still holds this process's id is removed.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n > 0 && ParseLockText(text, static_cast<std::size_t>(n)) == getpid()) unlink(path.c_str());
}

}  // namespace posix
