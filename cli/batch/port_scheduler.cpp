#include "cli/batch/port_scheduler.h"

namespace cli {

std::size_t PortScheduler::AddPort(std::function<void()> afterTick) {
    m_ports.push_back(Port{nullptr, std::move(afterTick)});
    return m_ports.size() - 1;
}

void PortScheduler::SetDriver(std::size_t port, DialogDriver* driver) {
    m_ports[port].driver = driver;
}

void PortScheduler::StartQueued(std::uint64_t untilNs) {
    while (!m_queued.empty() && m_pressesUnderWay < kMaxPressesUnderWay &&
           (untilNs == fw::kNoDeadline || m_host.NowNs() < untilNs)) {
        const std::size_t port = m_queued.front();
        m_queued.pop_front();
        ++m_pressesUnderWay;
        m_begin(port);
        --m_pressesUnderWay;
    }
}

void PortScheduler::Fire(Port& port) {
    port.driver->FireDue();
    if (port.afterTick) port.afterTick();
}

PortScheduler::Port* PortScheduler::DueFirst(std::uint64_t& limitNs, bool strictly) {
    Port* next = nullptr;
    for (Port& port : m_ports) {
        if (port.driver == nullptr || port.pausing) continue;
        const std::uint64_t portDue = port.driver->NextDueNs();
        if (strictly ? portDue < limitNs : portDue <= limitNs) {
            limitNs = portDue;
            next = &port;
        }
    }
    return next;
}

PortScheduler::Turn PortScheduler::RunOnce(std::uint64_t wakeNs) {
    std::uint64_t due = wakeNs;
    // A tick due with the wake goes before it.
    Port* next = DueFirst(due, false);
    if (m_host.WaitUntil(due)) return Turn::Interrupted;
    // A wait may end early; a timer never fires before its time.
    if (next == nullptr) return Turn::Woke;
    Fire(*next);
    return Turn::Ticked;
}

void PortScheduler::SleepServing(std::size_t sleeping, std::uint64_t deadlineNs) {
    Port& self = m_ports[sleeping];
    self.pausing = true;
    // The downloads that begin with this one begin within its pause, each
    // press nested in the one before; one that makes no pause leaves the
    // rest to this one, until the pause is over.
    StartQueued(deadlineNs);
    for (;;) {
        std::uint64_t due = deadlineNs;
        // The pause ends at its deadline, before a tick due with it.
        Port* next = DueFirst(due, true);
        m_host.SleepUntil(due);
        if (next == nullptr) {
            if (m_host.NowNs() >= deadlineNs) break;
            continue;
        }
        Fire(*next);
    }
    self.pausing = false;
}

}  // namespace cli
