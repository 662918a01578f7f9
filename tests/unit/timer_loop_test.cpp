// The window timers of hosts without a window system, on a virtual clock,
// and the pacing arithmetic flashlyn-cli's reports use.
#include "framework/timer_loop.h"

#include <gtest/gtest.h>

#include "cli/base/download_time.h"
#include "framework/dialog.h"
#include "framework/memory_window.h"
#include "tests/fakes/fake_timer_host.h"

namespace {

using fake::kNsPerMs;
using fw::TimerLoop;

class TimerLoopTest : public ::testing::Test {
protected:
    // Fires timers until `count` ticks happened; records "id@ms".
    std::vector<std::string> Run(int count, const std::function<void(std::uintptr_t)>& also = {}) {
        std::vector<std::string> ticks;
        while (static_cast<int>(ticks.size()) < count) {
            const TimerLoop::Step step = loop.RunOnce([&](std::uintptr_t id) {
                ticks.push_back(std::to_string(id) + "@" + std::to_string(host.NowNs() / kNsPerMs));
                if (also) also(id);
            });
            if (step != TimerLoop::Step::Fired) break;
        }
        return ticks;
    }

    fake::VirtualClock clock;
    fake::VirtualTimerHost host{&clock};
    TimerLoop loop{host};
};

TEST_F(TimerLoopTest, PeriodicTimersFireOnScheduleEarliestFirst) {
    loop.Set(1, 10);
    loop.Set(2, 25);
    EXPECT_EQ(Run(6), (std::vector<std::string>{"1@10", "1@20", "2@25", "1@30", "1@40", "2@50"}));
}

TEST_F(TimerLoopTest, SettingARunningTimerRestartsItsIntervalFromTheCall) {
    loop.Set(2, 30);
    loop.Sleep(20);
    loop.Set(2, 30);
    EXPECT_EQ(Run(1), (std::vector<std::string>{"2@50"}));
    // Re-armed from inside its own tick, as the line pacing does.
    EXPECT_EQ(Run(2, [&](std::uintptr_t) { loop.Set(2, 120); }),
              (std::vector<std::string>{"2@80", "2@200"}));
}

TEST_F(TimerLoopTest, EqualDeadlinesFireInTheOrderTheyWereSet) {
    loop.Set(7, 10);
    loop.Set(3, 10);
    EXPECT_EQ(Run(2), (std::vector<std::string>{"7@10", "3@10"}));
}

TEST_F(TimerLoopTest, TicksMissedWhileBusyMergeAndTheScheduleHolds) {
    loop.Set(1, 10);
    bool first = true;
    const auto busy = [&](std::uintptr_t) {
        if (first) loop.Sleep(35);
        first = false;
    };
    // The ticks due at 20, 30 and 40 come as one, as soon as the thread is
    // free; the next ones keep to the 10 ms grid.
    EXPECT_EQ(Run(4, busy), (std::vector<std::string>{"1@10", "1@45", "1@50", "1@60"}));
}

TEST_F(TimerLoopTest, NeverFiresBeforeItsTimeWhenTheHostWakesEarly) {
    host.wakeEarlyNs = 3 * kNsPerMs;
    loop.Set(1, 30);
    EXPECT_EQ(Run(1), (std::vector<std::string>{"1@30"}));
    EXPECT_GT(host.waits, 1);
}

TEST_F(TimerLoopTest, KilledTimersAndInterruptsFireNothing) {
    loop.Set(1, 10);
    loop.Set(2, 20);
    EXPECT_TRUE(loop.Kill(1));
    EXPECT_FALSE(loop.Kill(1));
    host.interruptsAtMs = {5};
    int fired = 0;
    EXPECT_EQ(loop.RunOnce([&](std::uintptr_t) { ++fired; }), TimerLoop::Step::Interrupted);
    EXPECT_EQ(loop.RunOnce([&](std::uintptr_t) { ++fired; }), TimerLoop::Step::Fired);
    loop.Kill(2);
    EXPECT_EQ(loop.RunOnce([&](std::uintptr_t) { ++fired; }), TimerLoop::Step::Idle);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.now, 20u);
}

// A dialog that counts its ticks down and says so in a message box.
class TickingDialog : public fw::CDialogEx {
public:
    TickingDialog(std::string name, unsigned intervalMs, int ticks, std::vector<std::string>& log)
        : CDialogEx(0),
          m_name(std::move(name)),
          m_interval(intervalMs),
          m_left(ticks),
          m_log(log) {}
    bool OnInitDialog() override {
        m_pWnd->SetTimer(1, m_interval);
        return true;
    }
    bool OnWndMsg(unsigned message, std::uintptr_t, std::intptr_t, std::intptr_t*) override {
        if (message != fw::kMsgTimer) return false;
        m_log.push_back(m_name);
        if (--m_left == 0) {
            m_pWnd->KillTimer(1);
            fw::AfxMessageBox(m_name + " done");
        }
        return true;
    }

private:
    std::string m_name;
    unsigned m_interval;
    int m_left;
    std::vector<std::string>& m_log;
};

// Several windows on one thread and one clock: each keeps its own timers and
// its own message boxes, and the tick due first goes first.
TEST_F(TimerLoopTest, WindowsOnOneThreadKeepTheirOwnTimersAndMessages) {
    TimerLoop loopA{host}, loopB{host};
    fw::MemoryWindow a{loopA, {}}, b{loopB, {}};
    std::vector<std::string> log;
    TickingDialog dlgA("a", 30, 3, log), dlgB("b", 20, 2, log);
    a.Attach(&dlgA);
    b.Attach(&dlgB);
    a.InitDialog();
    b.InitDialog();
    int interrupts = 0;
    host.interruptsAtMs = {45};
    fw::MemoryWindow* const windows[] = {&a, &b};
    fw::RunTimers(windows, [&] { ++interrupts; });

    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "b", "a", "a"}));  // 20 30 40 60 90
    EXPECT_EQ(clock.now, 90u);
    EXPECT_EQ(interrupts, 1);
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0].text, "a done");
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0].text, "b done");
}

TEST(CliDownloadTime, PacingOfWholeDownloads) {
    // 10 ms after the entry command, 100 erase ticks of 10 ms, 50 ms before
    // the first line, then 30 ms after each line but the last, 120 ms after
    // every eighth.
    const std::pair<int, std::int64_t> cases[] = {
        {0, 1060}, {1, 1060}, {2, 1090}, {8, 1270}, {9, 1390}, {17, 1060 + 16 * 30 + 2 * 90},
    };
    for (const auto& [lines, ms] : cases) EXPECT_EQ(cli::DownloadPacingMs(lines), ms) << lines;
}

TEST(CliDownloadTime, PacingLeftCountsDownToZero) {
    EXPECT_EQ(cli::PacingLeftWhileErasingMs(100, 9), 1380);
    EXPECT_EQ(cli::PacingLeftWhileErasingMs(1, 9), 390);
    EXPECT_EQ(cli::PacingLeftWhileSendingMs(0, 9), 50 + 7 * 30 + 120);
    EXPECT_EQ(cli::PacingLeftWhileSendingMs(1, 9), 7 * 30 + 120);
    EXPECT_EQ(cli::PacingLeftWhileSendingMs(8, 9), 120);
    EXPECT_EQ(cli::PacingLeftWhileSendingMs(9, 9), 0);
    EXPECT_EQ(cli::WritesForLine(44), 2);
    EXPECT_EQ(cli::WritesForLine(60), 2);
    EXPECT_EQ(cli::WritesForLine(12), 1);
    // The entry command and the unlock text, one write each, then each line's.
    const std::vector<KeptLine> lines = {{CString(44, 'x'), 1}, {CString(12, 'x'), 2}};
    EXPECT_EQ(cli::DownloadWrites(lines), 2 + 2 + 1);
}

}  // namespace
