// The Win32 port's own logic: the name CreateFileA gets, the reason an open
// failed, and the named mutex that locks a port.
#include "platform/win32/win32_comm.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Win32CommTest, EverySpellingOfAPortHasOneLock) {
    const struct {
        CString typed;
        CString lock;
    } cases[] = {
        {"COM3", "Global\\Flashlyn-port-COM3"},
        {"com3", "Global\\Flashlyn-port-COM3"},
        {"\\\\.\\COM3", "Global\\Flashlyn-port-COM3"},
        {"\\\\?\\com3", "Global\\Flashlyn-port-COM3"},
        {"\\\\.\\VKPDX\\", "Global\\Flashlyn-port-VKPDX"},
        {"\\\\.\\A\\B", "Global\\Flashlyn-port-A/B"},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::PortLockName(c.typed), c.lock) << c.typed;
}

TEST(Win32CommTest, ALockedPortIsInUseForOthersUntilReleased) {
    // A name no other test run holds at the same time.
    const CString port = "COM" + std::to_string(::GetCurrentProcessId());
    win32::Win32CommApi holder, other;
    ASSERT_EQ(holder.LockPort(port), fw::PortLock::Held);
    EXPECT_EQ(holder.LockPort(port), fw::PortLock::Held) << "a lock it holds is its own";
    EXPECT_EQ(other.LockPort("\\\\.\\" + port), fw::PortLock::InUse);
    const fw::OpenFailure failure = other.LastOpenFailure();
    EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::InUse);
    EXPECT_EQ(failure.holder, 0u);
    EXPECT_EQ(failure.text, "lock " + win32::PortLockName(port));

    holder.UnlockPort(port);
    EXPECT_EQ(other.LockPort(port), fw::PortLock::Held);
    other.UnlockPort(port);
    {
        // A holder that goes leaves no lock behind.
        win32::Win32CommApi gone;
        ASSERT_EQ(gone.LockPort(port), fw::PortLock::Held);
    }
    EXPECT_EQ(holder.LockPort(port), fw::PortLock::Held);
    holder.UnlockPort(port);
}

}  // namespace
