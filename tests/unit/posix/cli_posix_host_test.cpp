// The POSIX clock and waits of flashlyn-cli on the real monotonic clock:
// deadlines are never met early, and a SIGINT, SIGTERM or SIGHUP ends a
// wait once.
#include <gtest/gtest.h>
#include <signal.h>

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
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        posix::PosixTimerHost host;
        host.ArmInterrupt();
        EXPECT_EQ(posix::PosixTimerHost::InterruptSignal(), 0);
        ASSERT_EQ(raise(signal), 0);
        // Reported to the next wait however far its deadline, and only once.
        EXPECT_TRUE(host.WaitUntil(host.NowNs() + 60000 * kMs));
        EXPECT_EQ(posix::PosixTimerHost::InterruptSignal(), signal);
        const std::uint64_t deadline = host.NowNs() + kMs;
        EXPECT_FALSE(host.WaitUntil(deadline));
        EXPECT_GE(host.NowNs(), deadline);
    }
}

}  // namespace
