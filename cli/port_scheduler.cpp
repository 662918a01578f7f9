#include "cli/port_scheduler.h"

namespace cli {

std::size_t PortScheduler::AddPort(std::function<void()> afterTick) {
    m_ports.push_back(Port{nullptr, std::move(afterTick)});
    return m_ports.size() - 1;
}

void PortScheduler::SetDriver(std::size_t port, DialogDriver* driver) {
    m_ports[port].driver = driver;
}

void PortScheduler::Fire(Port& port) {
    port.driver->FireDue();
    if (port.afterTick) port.afterTick();
}

PortScheduler::Turn PortScheduler::RunOnce(std::uint64_t wakeNs) {
    Port* next = nullptr;
    std::uint64_t due = wakeNs;
    // Among ticks due together the last port's goes first, and before a wake
    // at the same time.
    for (Port& port : m_ports) {
        if (port.driver == nullptr) continue;
        const std::uint64_t portDue = port.driver->NextDueNs();
        if (portDue <= due) {
            due = portDue;
            next = &port;
        }
    }
    if (m_host.WaitUntil(due)) return Turn::Interrupted;
    // A wait may end early; a timer never fires before its time.
    if (next == nullptr) return Turn::Woke;
    Fire(*next);
    return Turn::Ticked;
}

void PortScheduler::SleepServing(std::size_t sleeping, std::uint64_t deadlineNs) {
    for (;;) {
        Port* next = nullptr;
        std::uint64_t due = deadlineNs;
        for (std::size_t i = 0; i < m_ports.size(); ++i) {
            Port& port = m_ports[i];
            if (i == sleeping || port.driver == nullptr) continue;
            const std::uint64_t portDue = port.driver->NextDueNs();
            if (portDue < due) {
                due = portDue;
                next = &port;
            }
        }
        m_host.SleepUntil(due);
        if (next == nullptr) {
            if (m_host.NowNs() >= deadlineNs) return;
            continue;
        }
        Fire(*next);
    }
}

}  // namespace cli
