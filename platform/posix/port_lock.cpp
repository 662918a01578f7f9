#include "platform/posix/port_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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

bool ProcessLives(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The process id the lock file open as `fd` holds; 0 for none.
pid_t PidOfLock(int fd) {
    char text[128];
    const ssize_t n = read(fd, text, sizeof text);
    return n > 0 ? static_cast<pid_t>(LockFilePid(text, static_cast<std::size_t>(n))) : 0;
}

// The lock files this process holds, whichever object made them: one device
// is locked once in the process. A child made by fork holds none of them.
std::set<CString>& HeldInProcess() {
    static std::set<CString> paths;
    static pid_t owner = 0;
    if (owner != getpid()) {
        paths.clear();
        owner = getpid();
    }
    return paths;
}

// What an existing lock file showed.
enum class Existing {
    Gone,          // no longer there, or replaced meanwhile: look again
    Removed,       // stale; removed
    Held,          // a living process holds it (`holder`), or it is not ours to read (0)
    NoProcess,     // it names no process: stale, or being written this moment
    NotRemovable,  // stale, but it cannot be removed (`error`)
};

// Looks at the lock file `path`, under flock so that two programs that take
// over the same stale lock cannot both win: each removes it only while it
// holds the file's flock, and only the file the path still names. Stale is
// a file of an ended process, or of this process's id, which the caller
// does not hold.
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
    holder = PidOfLock(fd);
    Existing result = holder > 0 ? Existing::Held : Existing::NoProcess;
    if (holder > 0 && guarded && (holder == getpid() || !ProcessLives(holder))) {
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

fw::PortLock InUse(fw::OpenFailure& failure, pid_t holder, const CString& text) {
    failure.kind = fw::OpenFailure::Kind::InUse;
    failure.holder = static_cast<std::uint32_t>(holder);
    failure.text = text;
    return fw::PortLock::InUse;
}

// Links the finished lock text at `temporary` as the lock file `path`,
// taking over a stale one.
fw::PortLock LinkLock(const CString& temporary, const CString& path, fw::OpenFailure& failure) {
    pid_t holder = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (link(temporary.c_str(), path.c_str()) == 0) return fw::PortLock::Held;
        if (errno != EEXIST) return NoLock(failure, errno, "cannot create " + path);
        int error = 0;
        switch (InspectLock(path, holder, error)) {
            case Existing::Gone:
            case Existing::Removed:
                continue;
            case Existing::NotRemovable:
                return NoLock(failure, error,
                              "cannot remove the lock file " + path + " of process " +
                                  std::to_string(holder) + ", which has ended");
            case Existing::NoProcess:
                // Perhaps another program is writing it this moment: the
                // careful reading is that the port is taken.
                return InUse(failure, 0,
                             "lock file " + path +
                                 " holds no process id: it may be stale; remove it by hand if "
                                 "no program uses the port");
            case Existing::Held:
                return InUse(failure, holder, "lock file " + path);
        }
    }
    return InUse(failure, holder, "lock file " + path);
}

// Removes the lock file `path` if it still holds this process's id.
void RemoveOwnLock(const CString& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    const pid_t pid = PidOfLock(fd);
    close(fd);
    if (pid == getpid()) unlink(path.c_str());
}

}  // namespace

CString DefaultLockDirectory() {
    const char* dir = std::getenv("FLASHLYN_LOCK_DIR");
    if (dir != nullptr && *dir != '\0') {
        // Fixed now, before the program moves to --dir.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
        return ec ? CString(dir) : absolute.string();
    }
    struct stat st {};
    if (stat("/var/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/var/lock";
    return "/run/lock";
}

std::vector<CString> LockFileNames(const CString& devicePath) {
    CString path;
    if (char* real = realpath(devicePath.c_str(), nullptr)) {
        path = real;
        std::free(real);
    } else {
        // Not there: the name as it would be, from the current directory.
        std::error_code ec;
        path = std::filesystem::absolute(devicePath, ec).lexically_normal().string();
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    std::vector<CString> names;
    const CString dev = "/dev/";
    if (path.size() > dev.size() && path.compare(0, dev.size(), dev) == 0) {
        CString below = path.substr(dev.size());
        std::replace(below.begin(), below.end(), '/', '_');
        names.push_back("LCK.." + below);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        char name[40];
        std::snprintf(name, sizeof name, "LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
        names.push_back(name);
    }
    return names;
}

long LockFilePid(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t digits = i;
    long pid = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9' && pid <= INT_MAX)
        pid = pid * 10 + (text[i++] - '0');
    const bool ended = i == length || text[i] == '\n' || text[i] == ' ' || text[i] == '\t';
    if (i > digits && ended) return pid <= INT_MAX ? pid : 0;
    if (length == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

PortLockFiles::PortLockFiles(CString directory) : m_directory(std::move(directory)) {}

PortLockFiles::~PortLockFiles() {
    while (!m_held.empty()) Unlock(m_held.begin()->first);
}

fw::PortLock PortLockFiles::Lock(const CString& name, fw::OpenFailure& failure) {
    if (m_held.count(name)) return fw::PortLock::Held;
    std::vector<CString> paths;
    for (const CString& file : LockFileNames(name)) paths.push_back(m_directory + "/" + file);
    // Another name of a device this process holds: its download has it.
    for (const CString& path : paths)
        if (HeldInProcess().count(path)) return InUse(failure, getpid(), "lock file " + path);

    std::vector<CString> made;
    if (!paths.empty()) {
        // The whole text first, under a name of its own; each link then makes
        // a lock file appear complete, or not at all.
        CString temporary = m_directory + "/LTMP.XXXXXX";
        const int fd = mkstemp(temporary.data());
        if (fd < 0) return NoLock(failure, errno, "cannot create " + paths.front());
        const CString text = LockText(getpid());
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(fd, 0644) == 0;
        const int writeError = errno;
        close(fd);
        if (!written) {
            unlink(temporary.c_str());
            return NoLock(failure, writeError, "cannot write " + temporary);
        }
        fw::PortLock result = fw::PortLock::Held;
        for (const CString& path : paths) {
            result = LinkLock(temporary, path, failure);
            if (result != fw::PortLock::Held) break;
            made.push_back(path);
        }
        unlink(temporary.c_str());
        if (result != fw::PortLock::Held) {
            for (const CString& path : made) unlink(path.c_str());
            return result;
        }
    }
    for (const CString& path : made) HeldInProcess().insert(path);
    m_held[name] = std::move(made);
    return fw::PortLock::Held;
}

void PortLockFiles::Unlock(const CString& name) {
    const auto it = m_held.find(name);
    if (it == m_held.end()) return;
    const std::vector<CString> paths = std::move(it->second);
    m_held.erase(it);
    // Only a lock file that still holds this process's id is removed.
    for (const CString& path : paths) {
        HeldInProcess().erase(path);
        RemoveOwnLock(path);
    }
}

bool PortLockFiles::Taken(const CString& name) const {
    for (const CString& file : LockFileNames(name)) {
        const CString path = m_directory + "/" + file;
        if (HeldInProcess().count(path)) return true;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        const pid_t pid = PidOfLock(fd);
        close(fd);
        // One of this process's id that it does not hold is an earlier
        // process's, and stale.
        if (pid != getpid() && ProcessLives(pid)) return true;
    }
    return false;
}

}  // namespace posix
