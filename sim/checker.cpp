/*
 * Follows one firmware download from the display's end and records each broken rule without
 * stopping the host. Port events are traced, timed and checked against the port's state; their
 * bytes then pass through Content to Byte, which moves m_phase forward from the entry command to
 * the end-of-file record, or to Rejected. Opening the port again does not reset the phase, so one
 * download may span many opens. Finished lines go through EndLine and ApplyRecord into the flash
 * image. All findings gather in m_summary, and Finish must come after the last event.
 */
#include "sim/checker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace vksim {
namespace {

// Rounds to one decimal, for messages only: 28,960 us prints as "29.0 ms", so a pause may look
// equal to a limit it missed. The comparisons use whole microseconds.
std::string Ms(Micros us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    return text;
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Entry:
            return "waiting for the entry command";
        case Phase::Unlock:
            return "waiting for the unlock text";
        case Phase::Erase:
            return "erasing";
        case Phase::Lines:
            return "receiving firmware lines";
        case Phase::Done:
            return "download complete";
        case Phase::Rejected:
            return "rejected";
    }
    return "?";
}

// The erase pause is the one minimum that comes from the settings. Left at its default of 0, it
// would let a line sent right after the unlock text pass.
Checker::Checker(const CheckerSettings& settings) : m_settings(settings) {
    m_summary.erasePause.minimumUs = settings.eraseUs;
}

// The first time is set once, with -1 meaning no event yet. The last only moves forward, so bytes
// handed over late with an older stamp cannot turn it back.
void Checker::Touch(Micros t) {
    if (m_summary.firstEventUs < 0) m_summary.firstEventUs = t;
    m_summary.lastEventUs = std::max(m_summary.lastEventUs, t);
}

void Checker::Fault(int line, std::string what, bool incomplete) {
    m_summary.violations.push_back(Violation{line, std::move(what), incomplete});
}

// Adds at most one violation, marked incomplete, chosen by the phase the download stopped in. Done
// needs none, and Rejected already has the fault that led there. Call it once: a second call in an
// unfinished phase would add the same violation again.
void Checker::Finish(const std::string& endedBy) {
    const std::string why = endedBy.empty() ? "" : " (" + endedBy + ")";
    const auto part = [](std::size_t got, std::size_t of, const char* what) {
        return std::to_string(got) + " of the " + std::to_string(of) + " bytes of the " + what;
    };
    switch (m_phase) {
        case Phase::Entry:
            if (m_collected.empty()) {
                Fault(0, "no byte came" + why, true);
            } else {
                Fault(0,
                      "the download stopped after " +
                          part(m_collected.size(), kEntryCommand.size(), "entry command") + why,
                      true);
            }
            return;
        case Phase::Unlock:
            Fault(0,
                  "the download stopped after " +
                      part(m_collected.size(), kUnlockLength, "unlock text") + why,
                  true);
            return;
        case Phase::Erase:
            Fault(0, "the download stopped during the erase: no firmware line came" + why, true);
            return;
        case Phase::Lines: {
            const int next = m_summary.lines + 1;
            if (!m_line.empty()) {
                Fault(next,
                      "line " + std::to_string(next) + " stopped after " +
                          std::to_string(m_line.size()) + " bytes, without its line feed" + why,
                      true);
            } else {
                Fault(m_summary.lines,
                      "the download stopped after line " + std::to_string(m_summary.lines) +
                          ", before the end-of-file record" + why,
                      true);
            }
            return;
        }
        case Phase::Done:
        case Phase::Rejected:
            return;
    }
}

// Gives the line for faults that concern the port rather than a record. Until the unlock text is
// accepted this is 0, which a Violation takes as no line; after the end-of-file record it stays at
// that record's line.
int Checker::CurrentLine() const {
    // Bytes after the unlock text start the next line, erase or not.
    const bool inLine = m_phase == Phase::Lines || m_phase == Phase::Erase;
    return inLine ? m_summary.lines + 1 : m_summary.lines;
}

void Checker::Trace(const char* what, Micros t, std::size_t size) const {
    if (m_settings.trace) m_settings.trace(what, t, size);
}

// DTR and the write count start afresh with each open, since the rules on both hold per open. The
// fault is recorded before m_open is set, or a second open could not be told from a first.
void Checker::Open(Micros t) {
    Trace("open", t, 0);
    Touch(t);
    if (m_open) Fault(CurrentLine(), "the port was opened again while open");
    m_open = true;
    m_dtr = false;
    m_writesThisOpen = 0;
    ++m_summary.opens;
}

void Checker::OpenRefused(Micros t) {
    Trace("open-refused", t, 0);
    Touch(t);
    Fault(CurrentLine(), "a second open while the port was held");
}

void Checker::Close(Micros t) {
    Trace("close", t, 0);
    Touch(t);
    if (m_settings.showsDtr && m_dtr) Fault(CurrentLine(), "the port was closed with DTR raised");
    m_open = false;
    m_dtr = false;
}

void Checker::Dtr(Micros t, bool up) {
    Trace(up ? "dtr-up" : "dtr-down", t, 0);
    Touch(t);
    if (!m_open) Fault(CurrentLine(), "DTR changed while the port was closed");
    if (up && m_writesThisOpen > 0) Fault(CurrentLine(), "DTR raised again after a write");
    m_dtr = up;
}

// An empty write is traced and timed but not counted as a write. Call comes before Content, so
// that port faults are given the line current before these bytes move it on.
void Checker::Write(Micros t, const std::uint8_t* data, std::size_t size) {
    Trace("write", t, size);
    Touch(t);
    if (size == 0) return;
    Call();
    Content(Stamp{t, 0}, Stamp{t, 0}, data, size, 1);
}

void Checker::WriteCall(Micros t) {
    Trace("write", t, 0);
    Touch(t);
    Call();
}

void Checker::Bytes(const Stamp& first, const Stamp& last, const std::uint8_t* data,
                    std::size_t size, int writes) {
    Trace(writes == 0 ? "late-bytes" : "bytes", last.t, size);
    Touch(last.t);
    Content(first, last, data, size, writes);
}

// Checks what concerns the write call itself, whatever bytes it carries. The test for exactly 2
// reports extra writes once per open, however many follow. A write cycle is counted at the first
// write, so an open without one does not add to it.
void Checker::Call() {
    const int line = CurrentLine();
    if (!m_open) Fault(line, "bytes written while the port was closed");
    if (m_settings.showsDtr && !m_dtr) Fault(line, "bytes written without DTR raised");
    if (m_writesThisOpen == 0) ++m_summary.writeCycles;
    if (++m_writesThisOpen == 2) Fault(line, "a second write in one open");
    ++m_summary.writes;
}

void Checker::Content(const Stamp& first, const Stamp& last, const std::uint8_t* data,
                      std::size_t size, int writes) {
    if (size == 0) return;
    const int line = CurrentLine();
    m_summary.bytes += size;
    if (writes > 1) ++m_summary.mergedReads;
    // Where writes ran together, the largest of them held at least its share.
    if (writes > 0) {
        // Rounds the average up, which is the least the largest write can have held: 61 bytes from
        // 2 writes give (61 + 1) / 2 = 31, a fault, while 60 give 30 and pass. With writes at 0
        // this is skipped, as the bytes belong to calls already counted.
        const std::size_t largest = (size + static_cast<std::size_t>(writes) - 1) / writes;
        m_summary.largestWrite = std::max(m_summary.largestWrite, largest);
        if (largest > kLargestWrite) {
            Fault(line, "a write of " + std::to_string(largest) + " bytes (more than 30)");
        }
    }
    // The first byte came with the first write and the last with the last;
    // of the others it is only known that they came in between.
    const Stamp between{last.t, last.t - first.Earliest()};
    // A single write gives all its bytes its own stamp. For 40 bytes from 2 writes, byte 0 gets
    // first, byte 39 gets last, and the 38 between get a stamp whose slack reaches back to the
    // earliest time of first. Late bytes all get that wide stamp.
    for (std::size_t i = 0; i < size; ++i) {
        const bool known = writes == 1 || (writes > 1 && (i == 0 || i + 1 == size));
        Byte(!known ? between : i + 1 == size ? last : first, data[i]);
    }
}

// Measures the pause between two stamps and sorts it into long enough, too short, or short only as
// read. The count, total and shortest figures take in all three kinds.
void Checker::CheckPause(PauseStat& stat, const Stamp& from, const Stamp& to, int afterLine,
                         const std::string& what) {
    const Micros pause = to.t - from.t;
    ++stat.count;
    // On overflow the total stays at the limit on the side of the pause's sign, so that the mean
    // does not wrap round to a senseless figure.
    if (__builtin_add_overflow(stat.totalUs, pause, &stat.totalUs)) {
        stat.totalUs = pause < 0 ? INT64_MIN : INT64_MAX;
    }
    if (stat.shortestUs < 0 || pause < stat.shortestUs) {
        stat.shortestUs = pause;
        stat.line = afterLine;
    }
    m_summary.pauseSlackUs.push_back(std::max(from.slack, to.slack));
    const Micros least = stat.minimumUs - m_settings.toleranceUs;
    if (pause >= least) {
        if (stat.confirmedShortestUs < 0 || pause < stat.confirmedShortestUs)
            stat.confirmedShortestUs = pause;
        return;
    }
    // The earlier stamp may be late by its slack: the pause may have been that much longer.
    const Micros longest = pause + from.slack;
    const std::string text = what + " was " + Ms(pause) + " (at least " + Ms(stat.minimumUs) + ")";
    if (longest < least) {
        Fault(afterLine, text);
        return;
    }
    ++stat.unconfirmed;
    m_summary.unconfirmed.push_back(
        Violation{afterLine, text + " as read, and may have lasted " + Ms(longest), false});
}

// Takes the download one byte at a time, so it makes no difference how the host split its writes.
// m_lastByte holds the stamp of the byte that ended the previous step, from which the next pause
// is measured.
void Checker::Byte(const Stamp& t, std::uint8_t b) {
    switch (m_phase) {
        case Phase::Entry:
            m_collected.push_back(b);
            // Nothing is compared until all 7 bytes are in, and there is no search for a later
            // match: one stray byte in front rejects the download.
            if (m_collected.size() < kEntryCommand.size()) return;
            if (!std::equal(kEntryCommand.begin(), kEntryCommand.end(), m_collected.begin())) {
                Fault(0, "the first 7 bytes are not the entry command");
                m_phase = Phase::Rejected;
                return;
            }
            m_summary.entrySeen = true;
            m_collected.clear();
            m_lastByte = t;
            m_phase = Phase::Unlock;
            return;
        case Phase::Unlock:
            // Only the first byte of the text ends the pause; gaps inside the text are not
            // measured.
            if (m_collected.empty()) {
                CheckPause(m_summary.entryPause, m_lastByte, t, 0,
                           "the pause between entry command and unlock text");
            }
            m_collected.push_back(b);
            if (m_collected.size() < kUnlockLength) return;
            m_summary.unlockSeen = true;
            m_summary.unlockMatch = std::equal(m_settings.unlockText.begin(),
                                               m_settings.unlockText.end(), m_collected.begin());
            m_collected.assign(m_collected.size(), 0);  // keep no copy of it
            m_collected.clear();
            if (!m_summary.unlockMatch) {
                Fault(0, "the unlock text does not match the unlock setting");
                m_phase = Phase::Rejected;
                return;
            }
            m_lastByte = t;
            m_phase = Phase::Erase;
            return;
        case Phase::Erase:
            // The first byte after the unlock text ends the erase, early or not.
            CheckPause(m_summary.erasePause, m_lastByte, t, 0, "the erase wait before line 1");
            m_phase = Phase::Lines;
            [[fallthrough]];
        case Phase::Lines: {
            const int lineNo = m_summary.lines + 1;
            if (m_line.empty() && lineNo > 1) {
                CheckPause((lineNo - 1) % 8 == 0 ? m_summary.eighthLinePause : m_summary.linePause,
                           m_lastByte, t, lineNo - 1,
                           "the pause after line " + std::to_string(lineNo - 1));
            }
            if (b == '\n') {
                EndLine(t);
            } else {
                m_line.push_back(static_cast<char>(b));
            }
            return;
        }
        case Phase::Done:
            if (!m_afterEofReported) {
                Fault(m_summary.lines, "bytes after the end-of-file record");
                m_afterEofReported = true;
            }
            return;
        case Phase::Rejected:
            return;
    }
}

// A line counts as soon as its line feed arrives, even if its record is refused, so line numbers
// and the eighth-line rhythm keep step with the host. A refused record leaves the image and the
// base address as they were, and checking goes on with the next line.
void Checker::EndLine(const Stamp& t) {
    const int lineNo = ++m_summary.lines;
    m_lastByte = t;
    std::string text;
    // Emptying m_line here is what lets Byte see the next byte as the start of a line and measure
    // the pause before it.
    text.swap(m_line);
    if (!text.empty() && text.back() == '\r') {
        Fault(lineNo, "a carriage return before the line feed");
        text.pop_back();
    }
    HexRecord record;
    const ParseError error = ParseRecord(text, record);
    if (error == ParseError::BadChecksum) {
        ++m_summary.badChecksums;
        Fault(lineNo, "bad checksum");
        return;
    }
    if (error != ParseError::None) {
        Fault(lineNo, std::string("not a record: ") + DescribeParseError(error));
        return;
    }
    ApplyRecord(lineNo, record);
}

// Expects a record that ParseRecord accepted: that guarantees the two data bytes the address
// records read below.
void Checker::ApplyRecord(int lineNo, const HexRecord& record) {
    switch (static_cast<RecordType>(record.type)) {
        case RecordType::Data:
            ++m_summary.dataRecords;
            m_image.Write(m_base + record.address, record.data);
            return;
        case RecordType::EndOfFile:
            m_summary.eofSeen = true;
            m_phase = Phase::Done;
            return;
        case RecordType::ExtendedSegmentAddress:
            // Each address record replaces the base, whichever kind set it before. Bytes 12 34
            // give 0x12340 here, while 08 00 in a linear record give 0x08000000, so that data at
            // 0x0010 lands at 0x08000010.
            m_base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 4;
            return;
        case RecordType::ExtendedLinearAddress:
            m_base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 16;
            return;
        // Start addresses are accepted but put nothing in the image.
        case RecordType::StartSegmentAddress:
        case RecordType::StartLinearAddress:
            return;
    }
    Fault(lineNo, "unknown record type");
}

}  // namespace vksim
