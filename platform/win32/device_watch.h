#pragma once
// Device paths on Windows: a COM port is there while the system has its DOS
// device name, a usb: name while its device is plugged in, any other path
// while it opens. Word of COM ports coming and going comes from the system
// (a hidden message-only window's WM_DEVICECHANGE, from a thread of its own
// that signals an event the timer host's wait wakes for); where none comes
// (registration refused, or under Wine, whose serial ports send none) the
// paths are looked at every quarter of a second. Paths are UTF-8, as
// flashlyn-cli spells them.

#include <cstdint>
#include <functional>

#include "framework/device_watch.h"
#include "framework/serial_ports.h"
#include "platform/win32/win32.h"

namespace win32 {

class ConsoleTimerHost;

// Whether a WM_DEVICECHANGE of `event` with `header` tells of a COM port
// that came or went: an arrival or a completed removal of a device of the
// COM port interface, or of a port.
bool IsPortChange(WPARAM event, const void* header);

class Win32DeviceWatch : public fw::IDeviceWatch {
public:
    // `resolve` gives the port a usb: name leads to now; none: no usb: names.
    // `host`: the wait that word of ports wakes, asked for at the first
    // Watch (a station; other runs make no window); none: paths are looked at.
    using Resolver = std::function<fw::UsbPortTarget(const CString&)>;
    explicit Win32DeviceWatch(Resolver resolve = {}, ConsoleTimerHost* host = nullptr)
        : m_resolve(std::move(resolve)), m_wakeHost(host) {}
    ~Win32DeviceWatch() override;
    Win32DeviceWatch(const Win32DeviceWatch&) = delete;
    Win32DeviceWatch& operator=(const Win32DeviceWatch&) = delete;

    // Asks the system for word of COM ports, which then wakes `host`; false
    // when it refused (the paths are looked at as before).
    bool Notify(ConsoleTimerHost& host);

    void Watch(const CString&) override {
        if (m_wakeHost && !m_asked) Notify(*m_wakeHost);
    }
    bool TakeEvents() override;
    bool Exists(const CString& path) override;
    std::uint64_t PollIntervalNs() const override;

    // The window's thread; public for its start routine.
    void Pump();
    // Word came: the host's wait wakes.
    void Tell();

private:
    Resolver m_resolve;
    ConsoleTimerHost* m_wakeHost;
    ConsoleTimerHost* m_host = nullptr;
    HANDLE m_wake = nullptr;   // set on word; the host's wait takes it
    HANDLE m_ready = nullptr;  // the thread's window is up, or failed
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    volatile LONG m_news = 0;
    bool m_asked = false;       // Notify was called
    bool m_registered = false;  // set by the thread before m_ready
    bool m_underWine = false;
};

}  // namespace win32
