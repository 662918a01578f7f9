#pragma once
// Window timers for a host without a window system (a console, the tests): a table of timers on a
// monotonic clock, and a loop that waits for the earliest one and fires it.
// The platform supplies the clock and the wait.

#include <cstdint>
#include <functional>
#include <map>

namespace fw {

constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

// The clock and the waits of a platform.
class ITimerHost {
public:
    virtual ~ITimerHost() = default;
    // Monotonic time in nanoseconds.
    virtual std::uint64_t NowNs() = 0;
    // Sleeps until the clock reaches `deadlineNs`; Ctrl-C does not cut it short.
    virtual void SleepUntil(std::uint64_t deadlineNs) = 0;
    // Waits until the clock reaches `deadlineNs` (kNoDeadline: no limit) or an
    // interrupt (Ctrl-C) arrives; true for the interrupt. An interrupt that
    // came earlier is reported at once, each one once.
    virtual bool WaitUntil(std::uint64_t deadlineNs) = 0;
    // Whether an interrupt came that no wait has reported yet.
    virtual bool InterruptCame() = 0;
};

class TimerLoop {
public:
    explicit TimerLoop(ITimerHost& host) : m_host(host) {}

    // SetTimer: a timer of the same id is replaced, and the interval counts
    // from this call.
    void Set(std::uintptr_t id, unsigned intervalMs);
    bool Kill(std::uintptr_t id);
    bool Running(std::uintptr_t id) const { return m_timers.count(id) != 0; }
    bool Idle() const { return m_timers.empty(); }
    // The interval of a running timer in milliseconds; 0 when it is not running.
    unsigned IntervalMs(std::uintptr_t id) const;
    // When the timer due first falls due; kNoDeadline when none runs.
    std::uint64_t NextDueNs() const;
    void Sleep(unsigned ms);

    enum class Step { Fired, Interrupted, Idle };
    // Waits for the timer due first (the one set first among equals) and
    // calls `fire` with its id; a periodic timer keeps its schedule, and
    // ticks it missed while the thread was busy are merged into one.
    Step RunOnce(const std::function<void(std::uintptr_t)>& fire);
    // The firing half of RunOnce, for a loop that waits itself (several
    // windows on one thread): fires the timer due first if the clock has
    // reached it; true when one fired.
    bool FireDue(const std::function<void(std::uintptr_t)>& fire);

    ITimerHost& Host() { return m_host; }

private:
    struct Timer {
        std::uint64_t intervalNs;
        std::uint64_t dueNs;
        std::uint64_t order;
    };
    ITimerHost& m_host;
    using Table = std::map<std::uintptr_t, Timer>;
    Table::iterator Next();
    Table m_timers;
    std::uint64_t m_order = 0;
};

}  // namespace fw
