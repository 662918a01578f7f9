#include "platform/posix/device_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/timer_loop.h"

namespace posix {

namespace {

constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Without inotify, or while a path's folder is not there yet either.
constexpr std::uint64_t kPollNs = 250'000'000;

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

InotifyDeviceWatch::InotifyDeviceWatch() {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

InotifyDeviceWatch::~InotifyDeviceWatch() {
    if (m_fd >= 0) close(m_fd);
}

void InotifyDeviceWatch::Watch(const CString& path) {
    m_paths.push_back(path);
    AddWatches();
}

// Each path's folder; one that is not there yet (/dev/serial/by-id before the
// first USB serial adapter) is watched through the nearest folder above it,
// and looked at again on each word that comes. A link's target folder too:
// a device made again behind a link left as it is (a USB adapter plugged
// again, a pseudo-terminal's number given out anew) is word there only.
void InotifyDeviceWatch::AddWatches() {
    if (m_fd < 0) return;
    m_complete = true;
    for (const std::string& path : m_paths) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            const std::string target = Folder(real);
            std::free(real);
            if (target != Folder(path)) inotify_add_watch(m_fd, target.c_str(), kChanges);
        }
        std::string folder = Folder(path);
        bool own = true;
        while (!IsFolder(folder) && folder != "/" && folder != ".") {
            folder = Folder(folder);
            own = false;
        }
        // Watching a folder twice gives the same watch: no harm.
        if (inotify_add_watch(m_fd, folder.c_str(), kChanges) < 0) own = false;
        m_complete = m_complete && own;
    }
}

bool InotifyDeviceWatch::TakeEvents() {
    if (m_fd < 0) return false;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (read(m_fd, buffer, sizeof buffer) > 0) any = true;
    if (any) AddWatches();
    return any;
}

bool InotifyDeviceWatch::Exists(const CString& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::uint64_t InotifyDeviceWatch::PollIntervalNs() const {
    return m_fd >= 0 && m_complete ? fw::kNoDeadline : kPollNs;
}

}  // namespace posix
