#pragma once
// The clock and the waits of flashlyn-cli on POSIX: the monotonic clock, a
// timerfd armed on an absolute deadline, and SIGINT, SIGTERM, SIGHUP and
// SIGQUIT through a self-pipe.

#include <vector>

#include "framework/timer_loop.h"

namespace posix {

class PosixTimerHost : public fw::ITimerHost {
public:
    PosixTimerHost();
    ~PosixTimerHost() override;
    PosixTimerHost(const PosixTimerHost&) = delete;
    PosixTimerHost& operator=(const PosixTimerHost&) = delete;

    std::uint64_t NowNs() override;
    void SleepUntil(std::uint64_t deadlineNs) override;
    bool WaitUntil(std::uint64_t deadlineNs) override;
    bool InterruptCame() override;

    // From now on the first SIGINT, SIGTERM, SIGHUP or SIGQUIT is an
    // interrupt for WaitUntil; later ones change nothing, so that the stop
    // the first began ends every download as it should. The destructor puts
    // the previous handling back.
    void ArmInterrupt();
    // The signal of the first interrupt since ArmInterrupt; 0 when none came.
    static int InterruptSignal();
    // A descriptor whose becoming readable, or hung up, ends a wait early
    // (word of a device coming or going, scanned text); its owner reads it,
    // and takes it away before closing it. -1, or one already there: nothing.
    void AddWakeFd(int fd);
    void RemoveWakeFd(int fd);

private:
    int m_timerFd = -1;
    std::vector<int> m_wakeFds;
    bool m_armed = false;
};

}  // namespace posix
