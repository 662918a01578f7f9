#pragma once
// Device paths on Windows, looked at every quarter of a second: a COM port is
// there while the system has its DOS device name, any other path while it
// opens. Paths are UTF-8, as flashlyn-cli spells them.

#include "framework/device_watch.h"

namespace win32 {

class PolledDeviceWatch : public fw::IDeviceWatch {
public:
    void Watch(const CString&) override {}
    bool TakeEvents() override { return false; }
    bool Exists(const CString& path) override;
    std::uint64_t PollIntervalNs() const override { return 250'000'000; }
};

}  // namespace win32
