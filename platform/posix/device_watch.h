#pragma once
// Device paths on Linux: inotify on the folder of each watched path (or the
// nearest folder above it that exists) and of a link's target, so that a
// display's node appearing, going or being made again wakes the station at
// once, without polling.

#include <string>
#include <vector>

#include "framework/device_watch.h"

namespace posix {

class InotifyDeviceWatch : public fw::IDeviceWatch {
public:
    InotifyDeviceWatch();
    ~InotifyDeviceWatch() override;
    InotifyDeviceWatch(const InotifyDeviceWatch&) = delete;
    InotifyDeviceWatch& operator=(const InotifyDeviceWatch&) = delete;

    // The descriptor that becomes readable on word of a change: for the timer
    // host's wait. -1 when inotify is not available (then it polls).
    int Fd() const { return m_fd; }

    void Watch(const CString& path) override;
    bool TakeEvents() override;
    bool Exists(const CString& path) override;
    std::uint64_t PollIntervalNs() const override;

private:
    void AddWatches();

    int m_fd = -1;
    bool m_complete = true;  // every path has its own folder watched
    std::vector<std::string> m_paths;
};

}  // namespace posix
