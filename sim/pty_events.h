#pragma once
// Puts the two views of a pseudo-terminal in order. The kernel reports the
// writer's opens, writes and closes of the slave as file events, and the
// bytes arrive separately on the master; a batch holds what both showed
// since the last one. The bytes of a batch belong to its writes; bytes seen
// before their write's event wait for it.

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

    // One settled batch: the file events in the order the kernel gave them,
    // and the bytes the master gave meanwhile (first arrival at dataUs).
    void Batch(const std::vector<TimedSlaveEvent>& events, const std::vector<std::uint8_t>& data,
               Micros dataUs);
    // Bytes still waiting for their write event, handed over at the end.
    void Flush(Micros t);
    int OpenCount() const { return m_openCount; }

private:
    void Deliver(Micros t, int writes);

    Checker& m_checker;
    std::vector<std::uint8_t> m_waiting;  // bytes before their write's event
    Micros m_waitingUs = -1;
    int m_owedWrites = 0;  // write events whose bytes have not come yet
    Micros m_owedUs = -1;  // when the first of them was seen
    int m_openCount = 0;
};

}  // namespace vksim
