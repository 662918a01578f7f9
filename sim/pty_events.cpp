#include "sim/pty_events.h"

#include <algorithm>

namespace vksim {

void PtyAssembler::AddEvents(const std::vector<TimedSlaveEvent>& events) {
    for (const TimedSlaveEvent& e : events) {
        if (e.kind == SlaveEvent::Open) ++m_openNow;
        if (e.kind == SlaveEvent::Close) m_openNow = std::max(0, m_openNow - 1);
        m_events.push_back(e);
    }
}

void PtyAssembler::AddRead(const std::vector<std::uint8_t>& data, Micros barrierStart,
                           Micros barrierEnd) {
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    m_read += data.size();
    m_barriers.push_back(Barrier{barrierStart, barrierEnd, m_read});
}

const PtyAssembler::Barrier* PtyAssembler::FirstBarrierFrom(Micros t) {
    for (const Barrier& b : m_barriers) {
        if (b.start >= t) return &b;
    }
    return nullptr;
}

bool PtyAssembler::GroupEnd(Micros lookUs, std::size_t& last, const Barrier*& barrier) {
    last = 0;  // the first pending event is a write
    for (;;) {
        barrier = FirstBarrierFrom(m_events[last].at.t);
        if (!barrier) return false;
        std::size_t next = last + 1;
        while (next < m_events.size() && m_events[next].kind != SlaveEvent::Write) ++next;
        if (next < m_events.size()) {
            // The next write began after the open of its cycle: a barrier
            // that ended before that open holds none of its bytes. A second
            // write in the same open has no such open, and joins the group.
            std::size_t open = last;
            for (std::size_t i = last + 1; i < next; ++i) {
                if (m_events[i].kind == SlaveEvent::Open) open = i;
            }
            if (open != last && barrier->end <= m_events[open].at.Earliest()) return true;
            last = next;
            continue;
        }
        // No later write seen yet. Every event before the last look is here,
        // so one that began before the barrier ended would show as a cycle
        // still open, opened before then.
        if (lookUs < barrier->end) return false;
        std::size_t open = m_events.size();
        for (std::size_t i = last + 1; i < m_events.size(); ++i) {
            if (m_events[i].kind == SlaveEvent::Open) open = i;
            if (m_events[i].kind == SlaveEvent::Close) open = m_events.size();
        }
        return open == m_events.size() || barrier->end <= m_events[open].at.Earliest();
    }
}

void PtyAssembler::DeliverEvent(const TimedSlaveEvent& e) {
    switch (e.kind) {
        case SlaveEvent::Open:
            m_checker.Open(e.at.t);
            break;
        case SlaveEvent::Close:
            m_checker.Close(e.at.t);
            break;
        case SlaveEvent::Write:
            m_checker.WriteCall(e.at.t);
            break;
    }
}

void PtyAssembler::DeliverUpToWrite() {
    while (!m_events.empty() && m_events.front().kind != SlaveEvent::Write) {
        DeliverEvent(m_events.front());
        m_events.pop_front();
    }
}

void PtyAssembler::Deliver(std::size_t last, std::size_t count) {
    int writes = 0;
    for (std::size_t i = 0; i <= last; ++i) writes += m_events[i].kind == SlaveEvent::Write;
    if (writes > 1) ++m_mergedGroups;
    m_groupFirst = m_events[0].at;
    m_groupLast = m_events[last].at;
    for (std::size_t i = 0; i <= last; ++i) {
        DeliverEvent(m_events[i]);
        if (i == 0 && count > 0) {
            m_checker.Bytes(m_groupFirst, m_groupLast, m_bytes.data(), count, writes);
        }
    }
    m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(last + 1));
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
    m_handedOver += count;
}

void PtyAssembler::DeliverLate(std::size_t count) {
    m_checker.Bytes(m_groupFirst, m_groupLast, m_bytes.data(), count, 0);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
    m_handedOver += count;
}

void PtyAssembler::Settle(Micros lookUs) {
    for (;;) {
        DeliverUpToWrite();
        if (m_events.empty()) {
            // Bytes with no write to go with: once no cycle can be writing
            // unseen, they are bytes of earlier writes that came late.
            if (!m_bytes.empty() && m_openNow == 0 && !m_barriers.empty() &&
                lookUs >= m_barriers.back().end) {
                DeliverLate(m_bytes.size());
            }
            return;
        }
        // Barriers that began before the first pending write close no group.
        while (m_barriers.size() > 1 && m_barriers.front().start < m_events.front().at.t) {
            m_barriers.pop_front();
        }
        std::size_t last = 0;
        const Barrier* barrier = nullptr;
        if (!GroupEnd(lookUs, last, barrier)) return;
        const std::size_t due = barrier->total > m_handedOver ? barrier->total - m_handedOver : 0;
        Deliver(last, std::min(m_bytes.size(), due));
    }
}

void PtyAssembler::Finish() {
    DeliverUpToWrite();
    if (!m_events.empty()) {
        Deliver(m_events.size() - 1, m_bytes.size());
    } else if (!m_bytes.empty()) {
        DeliverLate(m_bytes.size());
    }
}

}  // namespace vksim
