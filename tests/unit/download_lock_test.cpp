// The port's lock around a download: taken before the entry command, held
// to the end whatever the end is, and a port another program holds refused
// like a port that does not open.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "link/comm_proc.h"
#include "link/enum_interfaces.h"
#include "tests/unit/support/download_fixture.h"

namespace download_test {
namespace {

using fake::LockEvent;

constexpr int kLines = 20;

class DownloadLockTest : public DownloadFixture {
protected:
    // Whether the lock was taken before the first port event and given up
    // after the last, once each.
    void ExpectLockAroundAllPortEvents(const CString& name) const {
        ASSERT_EQ(comm.lockEvents.size(), 2u);
        EXPECT_EQ(comm.lockEvents[0].kind, LockEvent::Locked);
        EXPECT_EQ(comm.lockEvents[0].name, name);
        EXPECT_EQ(comm.lockEvents[0].at, 0u);
        EXPECT_EQ(comm.lockEvents[1].kind, LockEvent::Unlocked);
        EXPECT_EQ(comm.lockEvents[1].name, name);
        EXPECT_EQ(comm.lockEvents[1].at, comm.events.size());
        EXPECT_TRUE(comm.locked.empty());
    }
    void DownloadAgainToTheEnd() {
        comm.events.clear();
        comm.lockEvents.clear();
        comm.failOpenAt = comm.failWriteAt = 0;
        window.messages.clear();
        Press();
        ASSERT_TRUE(dlg.m_bDownloading);
        window.RunUntilIdle();
        EXPECT_EQ(window.MessageTexts(), std::vector<CString>{MessageText(MSG_COMPLETED)});
        EXPECT_EQ(comm.WriteChunks().size(), 2u + 2 * (kLines - 1) + 1);
        ExpectLockAroundAllPortEvents(kPoleDisplayInterfacePath);
    }
};

TEST_F(DownloadLockTest, APortAnotherProgramHoldsIsCantOpenAndGetsNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    comm.heldElsewhere[kPoleDisplayInterfacePath] = 4242;
    Press();

    EXPECT_EQ(window.log.events,
              std::vector<std::string>{"MessageBox " + MessageText(MSG_OPEN_FAILED)});
    EXPECT_TRUE(comm.events.empty()) << "the port was touched";
    ASSERT_EQ(comm.lockEvents.size(), 1u);
    EXPECT_EQ(comm.lockEvents[0].kind, LockEvent::Refused);
    EXPECT_EQ(comm.LastOpenFailure().holder, 4242u);
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(dlg.m_bPortLocked);

    // Once the other program is done, the next press downloads.
    comm.heldElsewhere.clear();
    ASSERT_NO_FATAL_FAILURE(DownloadAgainToTheEnd());
}

TEST_F(DownloadLockTest, AStartDuringAnotherProgramsDownloadOpensNothingAndThePressIsCantOpen) {
    comm.heldElsewhere[kPoleDisplayInterfacePath] = 4242;
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    EXPECT_EQ(comm.opens, 0) << "the start-up opened the display of another download";
    Press();

    EXPECT_EQ(window.log.events,
              std::vector<std::string>{"MessageBox " + MessageText(MSG_OPEN_FAILED)});
    EXPECT_EQ(comm.opens, 0);
    EXPECT_EQ(comm.LastOpenFailure().holder, 4242u);
}

// The device of the entry command is the download's: a write cycle that
// opens another in its place (a link pointed elsewhere during the erase, a
// display plugged in again) closes it untouched and ends the download as a
// port that did not open. The lock stays from the entry command to that end.
TEST_F(DownloadLockTest, AnotherDeviceInThePortsPlaceGetsNothingAndEndsTheDownload) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    comm.events.clear();
    bool lockedThroughout = true;
    const int before = comm.opens;
    comm.beforeOpen = [&](const CString& name) {
        lockedThroughout = lockedThroughout && comm.locked.count(name) == 1;
        // The third cycle is the first line's, after the erase wait.
        if (comm.opens - before == 2) comm.identities[name] = "device plugged in again";
    };
    Press();
    window.RunUntilIdle();

    EXPECT_EQ(window.MessageTexts(), std::vector<CString>{MessageText(MSG_OPEN_FAILED)});
    EXPECT_TRUE(lockedThroughout);
    EXPECT_EQ(comm.WriteChunks().size(), 2u) << "only the entry command and the unlock text";
    ExpectLockAroundAllPortEvents(kPoleDisplayInterfacePath);
    EXPECT_TRUE(dlg.m_pCommProc->DeviceChanged());
    EXPECT_TRUE(comm.watching.empty());
    EXPECT_FALSE(dlg.m_bDownloading);

    // The next press is a download of its own, on the device there now.
    comm.beforeOpen = nullptr;
    ASSERT_NO_FATAL_FAILURE(DownloadAgainToTheEnd());
    EXPECT_FALSE(dlg.m_pCommProc->DeviceChanged());
}

struct EndCase {
    const char* name;
    std::function<void(fake::FakeComm&)> arrange;  // before the press
    std::function<void(fake::FakeWindow&)> act;    // after the press, to the end
    std::optional<MessageId> message;              // none: no message (Exit)
    bool exits;
};

// Names the case in test listings.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class LockEndTest : public DownloadLockTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LockEndTest, TheLockIsGivenUpBeforeTheMessage) {
    const EndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    if (c.arrange) c.arrange(comm);
    bool heldAtMessage = true;
    window.onMessage = [&](const fw::ShownMessage&) { heldAtMessage = !comm.locked.empty(); };

    Press();
    if (dlg.m_bDownloading) {
        EXPECT_EQ(comm.locked, std::set<CString>{kPoleDisplayInterfacePath});
        EXPECT_TRUE(dlg.m_bPortLocked);
    }
    c.act(window);

    if (c.message) {
        EXPECT_EQ(window.messages.back().text, MessageText(*c.message));
        EXPECT_FALSE(heldAtMessage);
    }
    if (!c.exits) {
        EXPECT_FALSE(dlg.m_bDownloading);
    }
    EXPECT_FALSE(dlg.m_bPortLocked);
    ExpectLockAroundAllPortEvents(kPoleDisplayInterfacePath);
    if (!c.exits) DownloadAgainToTheEnd();
}

const auto kRunToTheEnd = [](fake::FakeWindow& w) { w.RunUntilIdle(); };
auto StopAfter(std::uint64_t ms) {
    return [ms](fake::FakeWindow& w) {
        w.Advance(ms);
        w.Click(IDC_START_DOWNLOAD);
    };
}
auto ExitAfter(std::uint64_t ms) {
    return [ms](fake::FakeWindow& w) {
        w.Advance(ms);
        w.Click(IDCANCEL);
    };
}
// The n-th write or open of the press fails; the press writes two buffers
// before the lines, and every data record goes in two pieces.
auto FailWrite(int n) {
    return [n](fake::FakeComm& comm) { comm.failWriteAt = comm.writes + n; };
}
auto FailOpen(int n) {
    return [n](fake::FakeComm& comm) { comm.failOpenAt = comm.opens + n; };
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LockEndTest,
    ::testing::Values(
        EndCase{"Completed", nullptr, kRunToTheEnd, MSG_COMPLETED, false},
        EndCase{"StoppedErasing", nullptr, StopAfter(500), MSG_STOPPED, false},
        EndCase{"StoppedSending", nullptr, StopAfter(1000 + 50 + 4 * 30), MSG_STOPPED, false},
        EndCase{"EntryOpenFails", FailOpen(1), kRunToTheEnd, MSG_OPEN_FAILED, false},
        EndCase{"EntryWriteFails", FailWrite(1), kRunToTheEnd, MSG_WRITE_FAILED, false},
        EndCase{"UnlockTextWriteFails", FailWrite(2), kRunToTheEnd, MSG_WRITE_FAILED, false},
        EndCase{"LineWriteFails", FailWrite(2 + 5), kRunToTheEnd, MSG_WRITE_FAILED, false},
        EndCase{"LineOpenFails", FailOpen(2 + 5), kRunToTheEnd, MSG_OPEN_FAILED, false},
        EndCase{"ExitErasing", nullptr, ExitAfter(500), std::nullopt, true},
        EndCase{"ExitSending", nullptr, ExitAfter(1000 + 50 + 4 * 30), std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadLockTest, ExitWhenIdleGivesUpNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    window.Click(IDCANCEL);
    EXPECT_TRUE(comm.lockEvents.empty());
}

// The port box may name another port by the time the download ends: the
// lock given up is the one taken.
TEST_F(DownloadLockTest, TheLockGivenUpIsTheOneTaken) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    Press();
    window.Advance(500);
    window.port.Type("COM9");
    Press();  // Stop
    EXPECT_EQ(dlg.m_strPort, "COM9");
    ExpectLockAroundAllPortEvents(kPoleDisplayInterfacePath);
}

TEST_F(DownloadLockTest, WhereNoLockCanBeMadeTheDownloadGoesOnAsBefore) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    comm.locksUnavailable = true;
    Press();
    window.RunUntilIdle();
    EXPECT_EQ(window.MessageTexts(), std::vector<CString>{MessageText(MSG_COMPLETED)});
    ASSERT_EQ(comm.lockEvents.size(), 1u);
    EXPECT_EQ(comm.lockEvents[0].kind, LockEvent::NotHeld);
    EXPECT_TRUE(EveryWriteInOwnCycle());
}

}  // namespace
}  // namespace download_test
