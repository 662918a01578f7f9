#pragma once
// Several ports' downloads on one thread: one loop over the timer host
// delivers each port's ticks, the one due first first, and the pause a port
// makes after its entry command delivers the other ports' ticks meanwhile,
// so that no port waits for another.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cli/dialog_driver.h"
#include "framework/timer_loop.h"

namespace cli {

class PortScheduler {
public:
    explicit PortScheduler(fw::ITimerHost& host) : m_host(host) {}

    // A port, in the order given; `afterTick` runs after each tick delivered
    // to it. Returns the port's number.
    std::size_t AddPort(std::function<void()> afterTick);
    // The driver of the port's download under way; null: none now.
    void SetDriver(std::size_t port, DialogDriver* driver);

    enum class Turn { Ticked, Woke, Interrupted };
    // Waits for the tick due first, or until `wakeNs` (kNoDeadline: no
    // limit), or an interrupt; delivers the tick when one is due.
    Turn RunOnce(std::uint64_t wakeNs);
    // The pause of port `sleeping` until `deadlineNs`: the others' ticks that
    // fall due are delivered meanwhile. Those ticks only write lines and never
    // pause themselves.
    void SleepServing(std::size_t sleeping, std::uint64_t deadlineNs);

private:
    struct Port {
        DialogDriver* driver = nullptr;
        std::function<void()> afterTick;
    };
    void Fire(Port& port);

    fw::ITimerHost& m_host;
    std::vector<Port> m_ports;
};

}  // namespace cli
