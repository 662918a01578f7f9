#pragma once
// The clock and the waits of flashlyn-cli.exe: the performance counter, a
// waitable timer at 1 ms timer resolution, and Ctrl-C, Ctrl-Break and the
// close of the console.

#include <vector>

#include "framework/timer_loop.h"
#include "platform/win32/win32.h"

namespace win32 {

class ConsoleTimerHost : public fw::ITimerHost {
public:
    ConsoleTimerHost();
    ~ConsoleTimerHost() override;
    ConsoleTimerHost(const ConsoleTimerHost&) = delete;
    ConsoleTimerHost& operator=(const ConsoleTimerHost&) = delete;

    std::uint64_t NowNs() override;
    void SleepUntil(std::uint64_t deadlineNs) override;
    bool WaitUntil(std::uint64_t deadlineNs) override;
    bool InterruptCame() override;

    // From now on the first Ctrl-C, Ctrl-Break or close of the console is an
    // interrupt for WaitUntil; later ones change nothing, so that the stop
    // the first began ends every download as it should.
    void ArmInterrupt();
    // The exit status of a download the interrupt stopped: 129 when the
    // console's close came first (as for a hang-up), 130 otherwise.
    static int InterruptStatus();
    // An event whose signal ends a wait early (scanned text); its owner
    // looks, and takes it away before closing it. Null, or one already
    // there: nothing.
    void AddWakeEvent(HANDLE event);
    void RemoveWakeEvent(HANDLE event);

private:
    // Waits for the deadline, or also for Ctrl-C when `interruptible`.
    bool Wait(std::uint64_t deadlineNs, bool interruptible);

    LARGE_INTEGER m_frequency{};
    HANDLE m_timer = nullptr;
    bool m_fineResolution = false;
    bool m_armed = false;
    std::vector<HANDLE> m_wakeEvents;
};

}  // namespace win32
