#include "sim/pty_events.h"

#include <algorithm>

namespace vksim {

void PtyAssembler::Add(const std::vector<TimedSlaveEvent>& events,
                       const std::vector<std::uint8_t>& data, Micros dataUs) {
    for (const TimedSlaveEvent& e : events) {
        if (e.kind == SlaveEvent::Open) ++m_openCount;
        if (e.kind == SlaveEvent::Close) m_openCount = std::max(0, m_openCount - 1);
    }
    m_events.insert(m_events.end(), events.begin(), events.end());
    if (!data.empty() && m_data.empty()) m_dataUs = dataUs;
    m_data.insert(m_data.end(), data.begin(), data.end());
}

void PtyAssembler::Flush() {
    int writes = 0;
    Micros firstUs = m_dataUs;
    Micros lastUs = m_dataUs;
    for (const TimedSlaveEvent& e : m_events) {
        if (e.kind != SlaveEvent::Write) continue;
        if (writes++ == 0) firstUs = m_dataUs < 0 ? e.t : std::min(m_dataUs, e.t);
        lastUs = std::max(firstUs, e.t);
    }
    if (writes == 0 && !m_data.empty() && m_lastWriteUs >= 0) {
        // The kernel handed over bytes of earlier writes late.
        m_checker.Write(m_lastWriteUs, m_data.data(), m_data.size(), m_owedWrites, -1, true);
        m_owedWrites = 0;
        m_data.clear();
    }
    if (writes > 0) m_lastWriteUs = lastUs;
    if (writes > 0 && m_data.empty()) m_owedWrites += writes;
    bool delivered = false;
    const auto deliver = [&] {
        if (delivered || m_data.empty()) return;
        delivered = true;
        m_checker.Write(firstUs, m_data.data(), m_data.size(), std::max(writes, 1) + m_owedWrites,
                        lastUs);
        m_owedWrites = 0;
    };
    for (const TimedSlaveEvent& e : m_events) {
        switch (e.kind) {
            case SlaveEvent::Open:
                m_checker.Open(e.t);
                break;
            case SlaveEvent::Close:
                m_checker.Close(e.t);
                break;
            case SlaveEvent::Write:
                deliver();
                break;
        }
    }
    deliver();  // bytes before any write event of this run
    m_events.clear();
    m_data.clear();
    m_dataUs = -1;
}

}  // namespace vksim
