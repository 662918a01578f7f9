#pragma once
// Several ports' downloads on one thread: one loop over the timer host
// delivers each port's ticks, the one due first first. The pause a port makes
// after its entry command delivers the other ports' ticks meanwhile, and
// begins the downloads queued to begin with it, so that no port waits for
// another and the entry commands of a batch go out together.
//
// The presses nest: each one's pause begins the next press, on the one stack.
// The press is the dialog's own handler, which pauses by a call in its
// middle; a pause that returned to the loop would mean another dialog, and a
// stack of its own for each press (ucontext, fibers) platform code that the
// sanitizers follow only in part. The price of nesting: a pause lasts until
// the presses begun within it made theirs, its own time plus the time the
// later ports took to begin, which is what the batch saves anyway.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "cli/drive/dialog_driver.h"
#include "framework/timer_loop.h"

namespace cli {

class PortScheduler {
public:
    // How many presses may be under way at once, each in its pause within
    // the one before: each holds a stretch of the one stack. Further ones
    // begin once these pauses ended.
    static constexpr int kMaxPressesUnderWay = 64;

    // `begin(port)` presses Start for the port's download (StartQueued).
    PortScheduler(fw::ITimerHost& host, std::function<void(std::size_t)> begin)
        : m_host(host), m_begin(std::move(begin)) {}

    // A port, in the order given; `afterTick` runs after each tick delivered
    // to it. Returns the port's number.
    std::size_t AddPort(std::function<void()> afterTick);
    // The driver of the port's download under way; null: none now.
    void SetDriver(std::size_t port, DialogDriver* driver);

    // The port's download is to begin with the others queued now.
    void QueueStart(std::size_t port) { m_queued.push_back(port); }
    // Begins the queued downloads in their order, until `untilNs`. A press
    // that pauses after its entry command begins the next ones within its
    // pause, so that all entry commands go out before the first pause ends;
    // each pause still lasts at least its own time.
    void StartQueued(std::uint64_t untilNs = fw::kNoDeadline);

    enum class Turn { Ticked, Woke, Interrupted };
    // Waits for the tick due first, or until `wakeNs` (kNoDeadline: no
    // limit), or an interrupt; delivers the tick when one is due.
    Turn RunOnce(std::uint64_t wakeNs);
    // The pause of port `sleeping` until `deadlineNs`: the queued downloads
    // begin, and the other ports' ticks that fall due are delivered
    // meanwhile. Those ticks only write lines and never pause themselves.
    void SleepServing(std::size_t sleeping, std::uint64_t deadlineNs);

private:
    struct Port {
        DialogDriver* driver = nullptr;
        std::function<void()> afterTick;
        bool pausing = false;  // its press is in its pause, further up the stack
    };
    // The port whose tick falls due first, no later than `limitNs` (and
    // before it where `strictly`); null: none. Among ticks due together the
    // last port's goes first.
    Port* DueFirst(std::uint64_t& limitNs, bool strictly);
    void Fire(Port& port);

    fw::ITimerHost& m_host;
    std::function<void(std::size_t)> m_begin;
    std::vector<Port> m_ports;
    std::deque<std::size_t> m_queued;
    int m_pressesUnderWay = 0;  // begun by StartQueued, one within the other's pause
};

}  // namespace cli
