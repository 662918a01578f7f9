// The Win32 port's own logic: the name CreateFileA gets and the reason an
// open failed.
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

}  // namespace
