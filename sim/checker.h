#pragma once
// The display's side of a firmware download, as a state machine fed with
// timestamped port events. It knows nothing of where the events come from,
// so that every rule can be tried without a port or a clock.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/intel_hex.h"

namespace vksim {

using Micros = std::int64_t;

inline constexpr std::array<std::uint8_t, 7> kEntryCommand = {0x2A, 0x8C, 0x85, 0x8B,
                                                              0x39, 0x99, 0x21};
inline constexpr std::size_t kUnlockLength = 18;
inline constexpr std::size_t kLargestWrite = 30;
inline constexpr Micros kEntryPauseUs = 10'000;
inline constexpr Micros kLinePauseUs = 30'000;
inline constexpr Micros kEighthLinePauseUs = 120'000;

struct CheckerSettings {
    std::array<std::uint8_t, kUnlockLength> unlockText{};
    Micros eraseUs = 1'000'000;
    // Whether the transport shows DTR; only then is it checked.
    bool showsDtr = false;
    // A pause may fall short of its minimum by this much before it counts as
    // a violation: the host cannot place its writes more exactly.
    Micros toleranceUs = 1'000;
    // Told of every event as it comes: its name, time and byte count.
    std::function<void(const char*, Micros, std::size_t)> trace;
};

enum class Phase { Entry, Unlock, Erase, Lines, Done, Rejected };

struct Violation {
    int line = 0;  // the firmware line it concerns, 0 for none
    std::string what;
    // Why a download that broke no rule is not complete: it stopped early.
    bool incomplete = false;
};

// The shortest pause of one kind, against its minimum.
struct PauseStat {
    Micros minimumUs = 0;
    Micros shortestUs = -1;  // -1: none measured
    int line = 0;            // the line the shortest pause followed
    int count = 0;
    Micros totalUs = 0;  // for the mean
};

struct Summary {
    bool entrySeen = false;
    bool unlockSeen = false;   // 18 bytes arrived after the entry command
    bool unlockMatch = false;  // and they were the build setting
    bool eofSeen = false;
    int opens = 0;
    int writeCycles = 0;  // opens that carried at least one write
    int writes = 0;
    int mergedReads = 0;  // reads that held several writes whose boundaries were not seen
    std::size_t largestWrite = 0;
    std::size_t bytes = 0;
    int lines = 0;
    int dataRecords = 0;
    int badChecksums = 0;
    PauseStat entryPause{kEntryPauseUs};
    PauseStat erasePause{};
    PauseStat linePause{kLinePauseUs};
    PauseStat eighthLinePause{kEighthLinePauseUs};
    Micros firstEventUs = -1;
    Micros lastEventUs = -1;
    std::vector<Violation> violations;
};

class Checker {
public:
    explicit Checker(const CheckerSettings& settings);

    void Open(Micros t);
    // A second open while the port was held, refused by the port.
    void OpenRefused(Micros t);
    void Close(Micros t);
    void Dtr(Micros t, bool up);
    // Bytes that arrived at time t. writes is the number of write calls they
    // came in, when the transport could not tell those apart; their last
    // byte then arrived at lastUs (when given), the others at t. Late bytes
    // belong to writes whose events came earlier: the port may have been
    // closed since, and writes counts only those not yet counted.
    void Write(Micros t, const std::uint8_t* data, std::size_t size, int writes = 1,
               Micros lastUs = -1, bool late = false);

    // The end of the run, for the reason given ("idle time-out", ...): a
    // download that stopped short is named as a violation, so that every
    // verdict but a clean one says what went wrong.
    void Finish(const std::string& endedBy);

    Phase phase() const { return m_phase; }
    // Lines whose line feed has arrived.
    int LinesCompleted() const { return m_summary.lines; }
    bool Clean() const { return m_phase == Phase::Done && m_summary.violations.empty(); }
    const Summary& summary() const { return m_summary; }
    const FlashImage& image() const { return m_image; }

private:
    void Trace(const char* what, Micros t, std::size_t size) const;
    void Touch(Micros t);
    void Fault(int line, std::string what, bool incomplete = false);
    void Byte(Micros t, std::uint8_t b);
    void CheckPause(PauseStat& stat, Micros from, Micros to, int afterLine, const char* what);
    void EndLine(Micros t);
    void ApplyRecord(int lineNo, const HexRecord& record);
    int CurrentLine() const;

    CheckerSettings m_settings;
    Summary m_summary;
    FlashImage m_image;
    Phase m_phase = Phase::Entry;
    bool m_open = false;
    bool m_dtr = false;
    int m_writesThisOpen = 0;
    std::vector<std::uint8_t> m_collected;  // entry command or unlock text so far
    std::string m_line;                     // the firmware line so far
    Micros m_lastByteUs = -1;               // the last byte of the previous step
    std::uint32_t m_base = 0;               // from the address records
    bool m_afterEofReported = false;
};

const char* PhaseName(Phase phase);

}  // namespace vksim
