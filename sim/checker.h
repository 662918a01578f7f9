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

// When something happened, as far as it is known: at t or up to slack
// before it. A transport that stamps each event as it happens (the virtual
// driver) has no slack; one that learns of events when it wakes to look
// (a pseudo-terminal) knows each only between two of its looks.
struct Stamp {
    Micros t = 0;
    Micros slack = 0;
    Micros Earliest() const { return t - slack; }
};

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
    // a violation: the host cannot place its writes more exactly. A pause
    // that seems shorter but may, within the slack of its stamps, have been
    // long enough is not a violation: its timing is not confirmed.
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
    Micros totalUs = 0;   // for the mean
    int unconfirmed = 0;  // seemed short, but may have been long enough
    // The shortest of those that were long enough as read: a figure the
    // display stands by, where the shortest of all may be one it cannot.
    Micros confirmedShortestUs = -1;  // -1: none
};

struct Summary {
    bool entrySeen = false;
    bool unlockSeen = false;   // 18 bytes arrived after the entry command
    bool unlockMatch = false;  // and they were the unlock setting (its file, else the build's)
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
    // Pauses that seemed short by more than the tolerance, but that the
    // slack of their stamps leaves room for: not violations.
    std::vector<Violation> unconfirmed;
    // How far each pause measured may be off, from the slack of its two
    // stamps: the larger of the two.
    std::vector<Micros> pauseSlackUs;
};

class Checker {
public:
    explicit Checker(const CheckerSettings& settings);

    void Open(Micros t);
    // A second open while the port was held, refused by the port.
    void OpenRefused(Micros t);
    void Close(Micros t);
    void Dtr(Micros t, bool up);
    // One write call and its bytes, stamped exactly.
    void Write(Micros t, const std::uint8_t* data, std::size_t size);
    // A write call whose bytes come apart from it (Bytes): a pseudo-terminal
    // shows each write as an event, and the bytes of one or more writes
    // together on its other side.
    void WriteCall(Micros t);
    // The bytes of `writes` write calls already told (WriteCall): the first
    // byte was written at `first`, the last at `last`, the others somewhere
    // from first's earliest to last. writes 0: bytes that belong to earlier
    // calls, handed over late.
    void Bytes(const Stamp& first, const Stamp& last, const std::uint8_t* data, std::size_t size,
               int writes);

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
    void Call();
    void Content(const Stamp& first, const Stamp& last, const std::uint8_t* data, std::size_t size,
                 int writes);
    void Byte(const Stamp& t, std::uint8_t b);
    void CheckPause(PauseStat& stat, const Stamp& from, const Stamp& to, int afterLine,
                    const std::string& what);
    void EndLine(const Stamp& t);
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
    Stamp m_lastByte;                       // the last byte of the previous step
    std::uint32_t m_base = 0;               // from the address records
    bool m_afterEofReported = false;
};

const char* PhaseName(Phase phase);

}  // namespace vksim
