#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace posix {

namespace {

// Entries of one directory, read ahead by one so that FindNextFile can say
// whether a further entry follows.
class DirectorySearch : public fw::IFileSearch {
public:
    explicit DirectorySearch(DIR* dir) : m_dir(dir) { m_ahead = ReadOne(m_haveAhead); }
    ~DirectorySearch() override { closedir(m_dir); }
    bool HasEntries() const { return m_haveAhead; }

    bool FindNextFile() override {
        m_current = m_ahead;
        m_ahead = ReadOne(m_haveAhead);
        return m_haveAhead;
    }
    CString GetFileName() const override { return m_current; }

private:
    CString ReadOne(bool& have) {
        const dirent* entry = readdir(m_dir);
        have = entry != nullptr;
        return have ? CString(entry->d_name) : CString();
    }

    DIR* m_dir;
    CString m_current;
    CString m_ahead;
    bool m_haveAhead = false;
};

class PosixReadFile : public fw::IReadFile {
public:
    explicit PosixReadFile(int fd) : m_fd(fd) {}
    ~PosixReadFile() override { close(m_fd); }
    std::int64_t Size() override {
        struct stat st {};
        if (fstat(m_fd, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t got = read(m_fd, buffer, capacity);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return 0;
        }
    }

private:
    int m_fd;
};

fw::FileFailure FailureOf(int error) {
    using Cause = fw::FileFailure::Cause;
    const Cause cause = error == ENOENT || error == ENOTDIR ? Cause::Missing
                        : error == EACCES || error == EPERM ? Cause::Denied
                                                            : Cause::Other;
    return {cause, std::strerror(error)};
}

}  // namespace

bool PosixFileApi::GetCurrentDirectory(CString& directory) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    directory = buffer;
    return true;
}

std::unique_ptr<fw::IFileSearch> PosixFileApi::FindFile(const CString& pattern) {
    // The program only searches "<directory>/*.*": every entry of the directory.
    m_failure = fw::FileFailure();
    const CString::size_type cut = pattern.rfind('/');
    if (cut == CString::npos) return nullptr;
    const CString directory = cut == 0 ? CString("/") : pattern.substr(0, cut);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        m_failure = FailureOf(errno);
        return nullptr;
    }
    auto search = std::make_unique<DirectorySearch>(dir);
    if (!search->HasEntries()) return nullptr;
    return search;
}

std::unique_ptr<fw::IReadFile> PosixFileApi::OpenForRead(const CString& path) {
    // Non-blocking, so that a FIFO of that name cannot hang the open; it then
    // reports no size and is refused like an empty file.
    m_failure = fw::FileFailure();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_failure = FailureOf(errno);
        return nullptr;
    }
    struct stat st {};
    // A directory opens for reading on POSIX; the program wants files only.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        m_failure = FailureOf(S_ISDIR(st.st_mode) ? EISDIR : errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixReadFile>(fd);
}

}  // namespace posix
