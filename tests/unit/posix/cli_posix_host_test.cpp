// The POSIX clock and waits of flashlyn-cli on the real monotonic clock:
// deadlines are never met early, and a SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends a wait once, however many follow it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/posix_timer_host.h"

namespace {

constexpr std::uint64_t kMs = 1000000;

TEST(CliPosixHost, WaitsNeverEndBeforeTheirDeadline) {
    posix::PosixTimerHost host;
    for (const std::uint64_t ms : {0u, 1u, 3u}) {
        const std::uint64_t deadline = host.NowNs() + ms * kMs;
        EXPECT_FALSE(host.WaitUntil(deadline));
        EXPECT_GE(host.NowNs(), deadline);
        const std::uint64_t sleepUntil = host.NowNs() + ms * kMs;
        host.SleepUntil(sleepUntil);
        EXPECT_GE(host.NowNs(), sleepUntil);
    }
}

TEST(CliPosixHost, EachStopSignalEndsOneWaitOnceArmedAndIsNamed) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        posix::PosixTimerHost host;
        host.ArmInterrupt();
        EXPECT_EQ(posix::PosixTimerHost::InterruptSignal(), 0);
        EXPECT_FALSE(host.InterruptCame());
        ASSERT_EQ(raise(signal), 0);
        // Seen before a wait takes it; reported to the next wait however far
        // its deadline, and only once.
        EXPECT_TRUE(host.InterruptCame());
        EXPECT_TRUE(host.WaitUntil(host.NowNs() + 60000 * kMs));
        EXPECT_FALSE(host.InterruptCame());
        EXPECT_EQ(posix::PosixTimerHost::InterruptSignal(), signal);
        const std::uint64_t deadline = host.NowNs() + kMs;
        EXPECT_FALSE(host.WaitUntil(deadline));
        EXPECT_GE(host.NowNs(), deadline);
    }
}

// Signals that follow the first (a closed window's two SIGHUPs, Ctrl-C
// pressed again) leave the process running, so that the stop the first began
// writes every record; the first one's status stands. Each run is a child
// process: a signal that ended it, or one taken as a second interrupt, is
// its exit code.
TEST(CliPosixHost, LaterSignalsEndNeitherTheProcessNorAnotherWait) {
    const std::vector<std::vector<int>> cases = {
        {SIGINT, SIGINT}, {SIGHUP, SIGHUP}, {SIGQUIT, SIGINT}, {SIGTERM, SIGHUP, SIGQUIT, SIGINT}};
    for (const std::vector<int>& signals : cases) {
        SCOPED_TRACE(signals.front());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            posix::PosixTimerHost host;
            host.ArmInterrupt();
            for (const int signal : signals)
                if (raise(signal) != 0) _exit(10);
            if (!host.WaitUntil(host.NowNs() + 60000 * kMs)) _exit(11);
            if (posix::PosixTimerHost::InterruptSignal() != signals.front()) _exit(12);
            // No interrupt left for a later wait: it runs to its deadline.
            if (host.WaitUntil(host.NowNs() + kMs)) _exit(13);
            // One more after the stop was taken changes nothing either.
            if (raise(signals.back()) != 0) _exit(10);
            if (host.WaitUntil(host.NowNs() + kMs)) _exit(14);
            if (posix::PosixTimerHost::InterruptSignal() != signals.front()) _exit(12);
            _exit(0);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        EXPECT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), 0);
    }
}

}  // namespace
