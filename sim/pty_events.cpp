#include "sim/pty_events.h"

#include <algorithm>

namespace vksim {

void PtyAssembler::Deliver(Micros t, int writes) {
    m_checker.Write(t, m_waiting.data(), m_waiting.size(), writes);
    m_waiting.clear();
    m_waitingUs = -1;
}

void PtyAssembler::Batch(const std::vector<TimedSlaveEvent>& events,
                         const std::vector<std::uint8_t>& data, Micros dataUs) {
    if (!data.empty()) {
        if (m_waiting.empty()) m_waitingUs = dataUs;
        m_waiting.insert(m_waiting.end(), data.begin(), data.end());
    }
    // Bytes of writes whose events came in an earlier batch go first.
    if (m_owedWrites > 0 && !m_waiting.empty()) {
        Deliver(std::min(m_waitingUs, m_owedUs), m_owedWrites);
        m_owedWrites = 0;
    }
    const int writes =
        static_cast<int>(std::count_if(events.begin(), events.end(), [](const TimedSlaveEvent& e) {
            return e.kind == SlaveEvent::Write;
        }));
    bool delivered = false;
    for (const TimedSlaveEvent& e : events) {
        switch (e.kind) {
            case SlaveEvent::Open:
                ++m_openCount;
                m_checker.Open(e.t);
                break;
            case SlaveEvent::Close:
                m_openCount = std::max(0, m_openCount - 1);
                m_checker.Close(e.t);
                break;
            case SlaveEvent::Write:
                if (delivered) break;
                delivered = true;
                if (m_waiting.empty()) {
                    if (m_owedWrites == 0) m_owedUs = e.t;
                    m_owedWrites += writes;
                } else {
                    Deliver(std::min(m_waitingUs, e.t), writes);
                }
                break;
        }
    }
}

void PtyAssembler::Flush(Micros t) {
    if (!m_waiting.empty()) Deliver(m_waitingUs < 0 ? t : m_waitingUs, std::max(1, m_owedWrites));
    m_owedWrites = 0;
}

}  // namespace vksim
