#pragma once
// Virtual time for tests: a clock in milliseconds shared by the window and
// the port, and the timers' host on it, which can deliver Ctrl-C at set times.

#include <cstdint>
#include <deque>
#include <functional>

#include "framework/timer_loop.h"

namespace fake {

constexpr std::uint64_t kNsPerMs = 1000000;

// Milliseconds of virtual time.
struct VirtualClock {
    std::uint64_t now = 0;
};

class VirtualTimerHost : public fw::ITimerHost {
public:
    explicit VirtualTimerHost(VirtualClock* clock) : m_clock(clock) {}

    std::uint64_t NowNs() override { return m_clock->now * kNsPerMs + m_subMs; }
    void SleepUntil(std::uint64_t deadlineNs) override { AdvanceTo(deadlineNs); }
    bool WaitUntil(std::uint64_t deadlineNs) override {
        ++waits;
        // Word of a device ends the wait at its time, as a watch's descriptor does.
        const std::uint64_t word = wordAtNs ? wordAtNs() : fw::kNoDeadline;
        if (word < deadlineNs &&
            (interruptsAtMs.empty() || interruptsAtMs.front() * kNsPerMs > word)) {
            AdvanceTo(word);
            return false;
        }
        if (!interruptsAtMs.empty() && interruptsAtMs.front() * kNsPerMs <= deadlineNs) {
            AdvanceTo(interruptsAtMs.front() * kNsPerMs);
            interruptsAtMs.pop_front();
            if (beforeInterrupt) beforeInterrupt();
            return true;
        }
        if (deadlineNs == fw::kNoDeadline) return false;
        // A host may end a wait a little early; the loop must wait again.
        AdvanceTo(wakeEarlyNs && deadlineNs > NowNs() + wakeEarlyNs ? deadlineNs - wakeEarlyNs
                                                                    : deadlineNs);
        return false;
    }

    // One that is due and that no wait has reported yet: a test runs the
    // program again and again on one host.
    bool InterruptCame() override {
        return !interruptsAtMs.empty() && interruptsAtMs.front() * kNsPerMs <= NowNs();
    }

    // Ctrl-C presses, at these virtual times in milliseconds, in order.
    std::deque<std::uint64_t> interruptsAtMs;
    std::function<void()> beforeInterrupt;
    // When the next word of a device comes (kNoDeadline: none is due).
    std::function<std::uint64_t()> wordAtNs;
    std::uint64_t wakeEarlyNs = 0;
    int waits = 0;

private:
    void AdvanceTo(std::uint64_t ns) {
        if (ns <= NowNs()) return;
        m_clock->now = ns / kNsPerMs;
        m_subMs = ns % kNsPerMs;
    }
    VirtualClock* m_clock;
    std::uint64_t m_subMs = 0;
};

}  // namespace fake
