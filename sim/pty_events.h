#pragma once
// Puts the two views of a pseudo-terminal in order. The kernel reports the
// writer's opens, writes and closes of the slave as file events, stamped as
// they come; the bytes arrive separately on the master, handed over by the
// kernel a little later and sometimes several writes at once. So the events
// and bytes of one burst (a line's writes, which follow each other within
// microseconds) are gathered until the burst is over, and then given to the
// checker in order: the bytes with the number of writes they came in, first
// byte at the first write's stamp, last byte at the last one's.

#include <cstdint>
#include <vector>

#include "sim/checker.h"

namespace vksim {

enum class SlaveEvent { Open, Write, Close };

struct TimedSlaveEvent {
    SlaveEvent kind;
    Micros t;
};

class PtyAssembler {
public:
    explicit PtyAssembler(Checker& checker) : m_checker(checker) {}

    // What both views showed since the last call: the file events in the
    // order the kernel gave them, and the bytes read from the master (the
    // first of them at dataUs).
    void Add(const std::vector<TimedSlaveEvent>& events, const std::vector<std::uint8_t>& data,
             Micros dataUs);
    // Whether a burst waits to be handed over.
    bool Pending() const { return !m_events.empty() || !m_data.empty(); }
    // Hands the burst to the checker; call when no slave is open and nothing
    // came for a while.
    void Flush();
    int OpenCount() const { return m_openCount; }

private:
    Checker& m_checker;
    std::vector<TimedSlaveEvent> m_events;
    std::vector<std::uint8_t> m_data;
    Micros m_dataUs = -1;
    int m_openCount = 0;
    // Writes of earlier bursts whose bytes had not come, and the last write
    // event handed over: bytes that come without a write event of their own
    // were written by then.
    int m_owedWrites = 0;
    Micros m_lastWriteUs = -1;
};

}  // namespace vksim
