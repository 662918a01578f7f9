// The unlock file on POSIX: opened without following a link and without
// waiting (a FIFO in its place), its owner and mode taken from the open file.

#include "platform/unlock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace unlock {

namespace {

constexpr char kSystemPath[] = "/etc/flashlyn/unlock-text";
// More than any unlock text with its line end: the rest is not read.
constexpr std::size_t kReadLimit = 256;

FileFacts FactsOf(const struct stat& st) {
    FileFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    facts.owner = st.st_uid;
    facts.ownerOk = st.st_uid == 0 || st.st_uid == geteuid();
    facts.mode = st.st_mode & 07777;
    return facts;
}

// Opens `path` as a secret's file: -1 with errno when it does not open.
int OpenPrivate(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// The facts of a file that would not open: a link is one whatever else.
bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string UnlockFilePath(const char* fromEnvironment) {
    if (fromEnvironment != nullptr && *fromEnvironment != 0) return fromEnvironment;
    return kSystemPath;
}

void LoadUnlockSetting(const char* fromEnvironment, UnlockSetting& setting) {
    const bool named = fromEnvironment != nullptr && *fromEnvironment != 0;
    setting.path = UnlockFilePath(fromEnvironment);
    setting.source = UnlockSetting::Source::Refused;
    const std::string what = "the unlock file";
    const int fd = OpenPrivate(setting.path);
    if (fd < 0) {
        const int error = errno;
        FileFacts facts;
        facts.link = IsLink(setting.path);
        if (facts.link) {
            setting.why = FileProblem(what, setting.path, facts);
        } else if (error == ENOENT && !named) {
            setting.source = UnlockSetting::Source::Build;
            setting.path.clear();
        } else {
            setting.why = "cannot read " + what + " '" + setting.path + "'" +
                          (named ? std::string(" (") + kUnlockFileVariable + ")" : std::string()) +
                          ": " + std::strerror(error);
        }
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        setting.why = "cannot read " + what + " '" + setting.path + "': " + std::strerror(errno);
        close(fd);
        return;
    }
    setting.why = FileProblem(what, setting.path, FactsOf(st));
    if (!setting.why.empty()) {
        close(fd);
        return;
    }
    char buffer[kReadLimit + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setting.why =
                "cannot read " + what + " '" + setting.path + "': " + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    TakeUnlockContent(setting, what, buffer, sizeof buffer, got, kReadLimit);
}

std::string PrivateFileProblem(const std::string& what, const std::string& path) {
    // A configuration file may be a link: it is what it points at that must be private.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string();
    return FileProblem(what, path, FactsOf(st));
}

}  // namespace unlock
