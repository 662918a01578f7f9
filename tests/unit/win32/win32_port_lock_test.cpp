// The Win32 port lock: a named mutex per port, the same for every spelling of
// the port, held until released or until its holder goes.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/port_lock.h"
#include "platform/win32/win32_comm.h"

namespace {

TEST(Win32PortLockTest, EverySpellingOfAPortHasOneLock) {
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

TEST(Win32PortLockTest, ALockedPortIsInUseForOthersUntilReleased) {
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

TEST(Win32PortLockTest, OnlyItsHolderGivesALockUp) {
    // A name no other test holds at the same time.
    const CString port = "PortMutexes" + std::to_string(::GetCurrentProcessId());
    win32::PortMutexes holder, other;
    fw::OpenFailure failure;
    ASSERT_EQ(holder.Lock(port, failure), fw::PortLock::Held);
    EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::None);

    other.Unlock(port);  // not its lock: nothing happens
    EXPECT_EQ(other.Lock(port, failure), fw::PortLock::InUse);
    EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::InUse);
    EXPECT_EQ(failure.code, 0u);
    EXPECT_EQ(failure.text, "lock " + win32::PortLockName(port));

    holder.Unlock(port);
    failure = fw::OpenFailure();
    EXPECT_EQ(other.Lock(port, failure), fw::PortLock::Held);
    EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::None);
}

// One program locks a port once: another spelling of a port it holds is in
// use, by this process, as another name of one device is on POSIX.
TEST(Win32PortLockTest, AnotherSpellingOfAPortItHoldsIsInUseByThisProcess) {
    const CString port = "Spelling" + std::to_string(::GetCurrentProcessId());
    win32::Win32CommApi api;
    ASSERT_EQ(api.LockPort(port), fw::PortLock::Held);
    CString lower = port;
    lower[0] = 's';
    for (const CString& other : {"\\\\.\\" + port, lower}) {
        EXPECT_EQ(api.LockPort(other), fw::PortLock::InUse) << other;
        EXPECT_EQ(api.LastOpenFailure().holder, ::GetCurrentProcessId());
        EXPECT_EQ(api.LastOpenFailure().text, "lock " + win32::PortLockName(port));
        api.UnlockPort(other);  // refused: nothing to give up
    }
    EXPECT_EQ(api.LockPort(port), fw::PortLock::Held) << "the name it holds is its own";
    EXPECT_TRUE(api.PortLockTaken(port));
    api.UnlockPort(port);
    EXPECT_FALSE(api.PortLockTaken(port));
}

TEST(Win32PortLockTest, TakenLooksWithoutTakingTheLock) {
    const CString port = "Taken" + std::to_string(::GetCurrentProcessId());
    win32::Win32CommApi holder, other;
    EXPECT_FALSE(other.PortLockTaken(port));
    ASSERT_EQ(holder.LockPort(port), fw::PortLock::Held) << "the question made a lock";

    CString spelled = "\\\\.\\" + port;
    spelled[4] = 't';
    EXPECT_TRUE(other.PortLockTaken(spelled));
    EXPECT_EQ(other.LockPort(port), fw::PortLock::InUse) << "the question took the lock";
    holder.UnlockPort(port);
    EXPECT_FALSE(other.PortLockTaken(port)) << "the question kept the lock alive";
    EXPECT_EQ(other.LockPort(port), fw::PortLock::Held);
    other.UnlockPort(port);
}

}  // namespace
