// The Win32 port's own logic: the name CreateFileA gets, the reason an open
// failed, and the identity of the device open at a handle.
#include "platform/win32/win32_comm.h"

#include <gtest/gtest.h>

namespace {

TEST(Win32CommTest, ComNamesOpenThroughTheDeviceNamespace) {
    const struct {
        CString typed;
        CString opened;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"COM12", "\\\\.\\COM12"},
        {"com12", "\\\\.\\com12"},
        {"Com255", "\\\\.\\Com255"},
        {"COM", "COM"},
        {"COM1:", "COM1:"},
        {"COMX", "COMX"},
        {"COM1 ", "COM1 "},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\.\\VKPDX\\", "\\\\.\\VKPDX\\"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::OpenName(c.typed), c.opened) << c.typed;
}

TEST(Win32CommTest, AbsentPortsDoNotOpen) {
    win32::Win32CommApi api;
    for (const CString name : {"", "COM199", "\\\\.\\NOSUCHDEVICE\\"}) {
        EXPECT_EQ(api.OpenExclusive(name), fw::kInvalidPort) << name;
        // The system's own reason is kept, in its own words.
        const fw::OpenFailure failure = api.LastOpenFailure();
        EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::System) << name;
        EXPECT_NE(failure.code, 0u) << name;
        EXPECT_FALSE(failure.text.empty()) << name;
        EXPECT_NE(failure.text.back(), '\n') << name;
    }
}

// Unix devices as Wine opens them through its Z: drive: a name of the device
// namespace that leads straight to the node, as a COM port's dosdevices link
// does. None of them opens on Windows itself.
const char kNull[] = "\\\\.\\Z:\\dev\\null";
const char kZero[] = "\\\\.\\Z:\\dev\\zero";

// A port open through the API, closed at the end of the scope.
struct OpenPort {
    OpenPort(win32::Win32CommApi& api, const CString& name)
        : api(api), handle(api.OpenExclusive(name)) {}
    ~OpenPort() {
        if (handle != fw::kInvalidPort) api.CloseHandle(handle);
    }
    win32::Win32CommApi& api;
    fw::PortHandle handle;
};

TEST(Win32CommTest, TheDeviceAtAPortIsTheOneNotedOnlyWhenItIsTheSameNode) {
    win32::Win32CommApi api;
    const struct {
        const char* first;
        const char* later;
        bool same;
    } cases[] = {
        {kNull, kNull, true},
        {kZero, kZero, true},
        {kNull, kZero, false},
        {kZero, kNull, false},
    };
    for (const auto& c : cases) {
        fw::DeviceIdentity noted;
        {
            OpenPort port(api, c.first);
            if (port.handle == fw::kInvalidPort) GTEST_SKIP() << "no unix devices here (not Wine)";
            noted = api.NoteDevice(port.handle);
        }
        ASSERT_TRUE(noted.known) << c.first;
        OpenPort port(api, c.later);
        ASSERT_NE(port.handle, fw::kInvalidPort) << c.later;
        EXPECT_EQ(api.SameDevice(port.handle, noted), c.same) << c.first << " then " << c.later;
        api.ForgetDevice(noted);
    }
}

TEST(Win32CommTest, AHandleOfNoDeviceIsNotTheNotedOne) {
    win32::Win32CommApi api;
    // An unnamed event: no object name, no file index.
    const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const auto nothing = reinterpret_cast<fw::PortHandle>(event);
    EXPECT_FALSE(api.NoteDevice(nothing).known);
    // Nothing was known at the first cycle: no checks.
    EXPECT_TRUE(api.SameDevice(nothing, fw::DeviceIdentity()));
    {
        OpenPort port(api, kNull);
        if (port.handle == fw::kInvalidPort) {
            ::CloseHandle(event);
            GTEST_SKIP() << "no unix devices here (not Wine)";
        }
        const fw::DeviceIdentity noted = api.NoteDevice(port.handle);
        ASSERT_TRUE(noted.known);
        EXPECT_FALSE(api.SameDevice(nothing, noted));
    }
    ::CloseHandle(event);
}

}  // namespace
