// The POSIX clock and waits of flashlyn-cli on the real monotonic clock:
// deadlines are never met early, and a SIGINT ends a wait once.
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

TEST(CliPosixHost, SigintEndsOneWaitOnceArmed) {
    posix::PosixTimerHost host;
    host.ArmInterrupt();
    ASSERT_EQ(raise(SIGINT), 0);
    // Reported to the next wait however far its deadline, and only once.
    EXPECT_TRUE(host.WaitUntil(host.NowNs() + 60000 * kMs));
    const std::uint64_t deadline = host.NowNs() + kMs;
    EXPECT_FALSE(host.WaitUntil(deadline));
    EXPECT_GE(host.NowNs(), deadline);
}

}  // namespace
