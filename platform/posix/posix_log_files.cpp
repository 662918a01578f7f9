#include "platform/posix/posix_log_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace posix {

namespace {

std::string NotARegularFile(mode_t mode) {
    const char* what = "not a file";
    if (S_ISDIR(mode)) what = "a directory";
    if (S_ISFIFO(mode)) what = "a FIFO (named pipe)";
    if (S_ISCHR(mode)) what = "a character device";
    if (S_ISBLK(mode)) what = "a block device";
    if (S_ISSOCK(mode)) what = "a socket";
    return std::string("is ") + what + ", not a regular file";
}

// Opens `path` to append to it, making it when it is not there. A device or
// a FIFO is refused before the open, which could wait on it or take it as
// the controlling terminal; the file opened is looked at again, as the name
// may lead elsewhere by then. Read access, where it is given, lets a record
// see how the last one ended. -1 with the reason; `made`: it was not there.
int OpenLog(const CString& path, bool& made, std::string& why) {
    struct stat st {};
    made = stat(path.c_str(), &st) != 0;
    if (made && errno != ENOENT) {
        why = std::strerror(errno);
        return -1;
    }
    if (!made && !S_ISREG(st.st_mode)) {
        why = NotARegularFile(st.st_mode);
        return -1;
    }
    constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path.c_str(), O_RDWR | kFlags, 0666);
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | kFlags, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    const bool examined = fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        why = examined ? NotARegularFile(st.st_mode) : std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// The record, once the log is locked: where the file ends now is where it
// begins. A line that an earlier failure left unfinished is ended first.
bool AppendLocked(int fd, std::string line, std::string& why) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const off_t begin = st.st_size;
    char last = '\n';
    if (begin > 0 && pread(fd, &last, 1, begin - 1) == 1 && last != '\n') line.insert(0, 1, '\n');

    ssize_t done = 0;
    do done = write(fd, line.data(), line.size());
    while (done < 0 && errno == EINTR);
    // A short write leaves the rest to one more, whose failure is the reason
    // (a full disk, the size limit); or the record is whole after all.
    if (done > 0 && static_cast<std::size_t>(done) < line.size()) {
        const auto first = static_cast<std::size_t>(done);
        const ssize_t rest = write(fd, line.data() + first, line.size() - first);
        done = rest < 0 ? -1 : done + rest;
    }
    int error = 0;
    if (done < 0)
        error = errno;
    else if (static_cast<std::size_t>(done) != line.size())
        error = ENOSPC;  // the disk took a part of it twice
    if (error == 0 && fdatasync(fd) != 0) error = errno;
    if (error == 0) return true;
    // Nothing of it stays; should the cut fail too, the next record starts
    // on a new line (above).
    if (ftruncate(fd, begin) == 0) fdatasync(fd);
    why = std::strerror(error);
    return false;
}

// A file made for the record has its name synced too, where the file
// system can.
void SyncFolderOf(const CString& whole) {
    const CString folder = whole.substr(0, whole.rfind('/') + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool PosixLogFiles::Prepare(const CString& path, CString& whole, std::string& why) {
    bool made = false;
    const int fd = OpenLog(path, made, why);
    if (fd < 0) return false;
    close(fd);
    whole = path;
    if (path.empty() || path[0] != '/') {
        char start[PATH_MAX];
        if (getcwd(start, sizeof start) == nullptr) {
            why = std::strerror(errno);
            return false;
        }
        whole = std::string(start) + "/" + path;
    }
    return true;
}

bool PosixLogFiles::Append(const CString& whole, const std::string& line, std::string& why) {
    bool made = false;
    const int fd = OpenLog(whole, made, why);
    if (fd < 0) return false;
    bool kept = false;
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // A file system without locks (a network share without its lock
    // service) still takes the record whole; only another writer could
    // then come between.
    const bool lockless =
        locked != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL);
    if (locked != 0 && !lockless)
        why = std::strerror(errno);
    else
        kept = AppendLocked(fd, line, why);
    close(fd);  // the lock goes with it
    if (kept && made) SyncFolderOf(whole);
    return kept;
}

}  // namespace posix
