#pragma once
// Puts the two views of a pseudo-terminal together. The kernel reports the
// writer's opens, writes and closes of the slave as file events; the
// display's stamp thread reads them and knows each only between two of its
// looks, so every event carries a stamp with slack. The bytes arrive apart,
// on the master, handed over by the kernel a little later and those of
// several writes in one read.
//
// Which bytes belong to which writes shows at a barrier: a read of the
// master that finds nothing waits until the kernel has handed over the bytes
// of every write before it. When such a read began after a write's event and
// ended before anything that leads to the next write (the open of its
// cycle), the bytes read so far are exactly those of the writes up to that
// one. Writes with no such barrier between them form one group, whose bytes
// go to the checker together: the first byte at the first write's stamp, the
// last at the last write's, the others anywhere in between. So a delayed
// reader makes the timing of a group uncertain, never wrong.

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/checker.h"

namespace vksim {

enum class SlaveEvent { Open, Write, Close };

struct TimedSlaveEvent {
    SlaveEvent kind;
    Stamp at;
};

class PtyAssembler {
public:
    explicit PtyAssembler(Checker& checker) : m_checker(checker) {}

    // File events in the order the kernel gave them.
    void AddEvents(const std::vector<TimedSlaveEvent>& events);
    // Bytes read from the master since the last call, and the read that
    // then found nothing more: it began at barrierStart and ended at
    // barrierEnd.
    void AddRead(const std::vector<std::uint8_t>& data, Micros barrierStart, Micros barrierEnd);
    // Hands the checker everything that is settled. lookUs: the stamp
    // thread's last look; every event before it has been added.
    void Settle(Micros lookUs);
    // The end of the run: hands over the rest as it stands.
    void Finish();

    // Events or bytes wait to be handed over.
    bool Pending() const { return !m_events.empty() || !m_bytes.empty(); }
    // Groups of more than one write whose bytes came as one.
    int MergedGroups() const { return m_mergedGroups; }

private:
    struct Barrier {
        Micros start;
        Micros end;
        std::size_t total;  // bytes read when it ended, counted from the start of the run
    };

    const Barrier* FirstBarrierFrom(Micros t);
    // The index of the last write of the group that begins with the first
    // pending write, and the barrier that closes it; false while not known.
    bool GroupEnd(Micros lookUs, std::size_t& last, const Barrier*& barrier);
    void Deliver(std::size_t last, std::size_t count);
    void DeliverEvent(const TimedSlaveEvent& e);
    // Hands over the events before the first pending write.
    void DeliverUpToWrite();
    void DeliverLate(std::size_t count);

    Checker& m_checker;
    std::deque<TimedSlaveEvent> m_events;  // not yet handed over
    std::deque<Barrier> m_barriers;
    std::vector<std::uint8_t> m_bytes;  // read, not yet handed over
    std::size_t m_handedOver = 0;       // bytes handed over so far
    std::size_t m_read = 0;             // bytes read so far
    int m_openNow = 0;                  // cycles opened and not closed, of the events added
    Stamp m_groupFirst;                 // the last group handed over
    Stamp m_groupLast;
    int m_mergedGroups = 0;
};

}  // namespace vksim
