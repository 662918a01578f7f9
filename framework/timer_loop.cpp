/*
 * Keeps timers by id with absolute due times in nanoseconds and fires them one per call on the
 * caller's thread. RunOnce waits on the host for the earliest due time and leaves the firing to
 * FireDue, which picks the timer through Next, reschedules it and then calls back. Set and FireDue
 * draw from one rising counter, so equal due times go by the order of their last scheduling.
 */
#include "framework/timer_loop.h"

namespace fw {

namespace {
constexpr std::uint64_t kNsPerMs = 1000000;
}

void TimerLoop::Set(std::uintptr_t id, unsigned intervalMs) {
    // A zero interval still waits for the next turn of the loop, as with window timers.
    const std::uint64_t interval = std::uint64_t{intervalMs} * kNsPerMs;
    m_timers[id] = Timer{interval, m_host.NowNs() + interval, m_order++};
}

bool TimerLoop::Kill(std::uintptr_t id) {
    return m_timers.erase(id) != 0;
}

void TimerLoop::Sleep(unsigned ms) {
    m_host.SleepUntil(m_host.NowNs() + std::uint64_t{ms} * kNsPerMs);
}

unsigned TimerLoop::IntervalMs(std::uintptr_t id) const {
    const auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : static_cast<unsigned>(it->second.intervalNs / kNsPerMs);
}

// Gives end() on an empty table, so a caller must rule that out before using the result.
TimerLoop::Table::iterator TimerLoop::Next() {
    auto next = m_timers.begin();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        const Timer& t = it->second;
        const Timer& n = next->second;
        if (t.dueNs < n.dueNs || (t.dueNs == n.dueNs && t.order < n.order)) next = it;
    }
    return next;
}

std::uint64_t TimerLoop::NextDueNs() const {
    std::uint64_t due = kNoDeadline;
    for (const auto& [id, timer] : m_timers) due = timer.dueNs < due ? timer.dueNs : due;
    return due;
}

TimerLoop::Step TimerLoop::RunOnce(const std::function<void(std::uintptr_t)>& fire) {
    for (;;) {
        if (m_timers.empty()) return Step::Idle;
        if (m_host.WaitUntil(NextDueNs())) return Step::Interrupted;
        // A wait may end early on some hosts; a timer never fires before its time.
        if (FireDue(fire)) return Step::Fired;
    }
}

bool TimerLoop::FireDue(const std::function<void(std::uintptr_t)>& fire) {
    if (m_timers.empty()) return false;
    const auto next = Next();
    const std::uint64_t now = m_host.NowNs();
    if (now < next->second.dueNs) return false;

    const std::uintptr_t id = next->first;
    Timer& timer = next->second;
    std::uint64_t nextDue = timer.dueNs + timer.intervalNs;
    if (timer.intervalNs == 0) {
        nextDue = now;
    } else if (nextDue <= now) {
        // Interval 10, due at 100, now 135: nextDue is 110, and 25 / 10 * 10 + 10 adds 30, which
        // gives 140.
        nextDue += (now - nextDue) / timer.intervalNs * timer.intervalNs + timer.intervalNs;
    }
    // Rescheduled before the call, because `fire` may kill this timer and leave the reference
    // dangling.
    timer.dueNs = nextDue;
    timer.order = m_order++;
    fire(id);
    return true;
}

}  // namespace fw
