/*
 * Turns a finished Checker and its ReportContext into two texts, a JSON object built by hand and a
 * short summary for a terminal. Both only read the checker's summary, phase and flash image, and
 * both take their result word from Verdict and their statement of precision from TimingSummary, so
 * they cannot disagree on either. The small helpers format one value or list each; times stay in
 * microseconds until one of them prints milliseconds. Pauses whose shortness the stamps leave open
 * travel apart from the violations and never change the verdict.
 */
#include "sim/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vksim {
namespace {

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Gives a bare JSON number, without quotes or unit: 30500 becomes 30.500, so no microsecond is
// lost.
std::string Ms(Micros us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
    return text;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// With no pause measured, only the minimum and the count are written, which also keeps the mean
// from dividing by zero. Three pauses totalling 91000 us give a mean of 30.333.
std::string Pause(const PauseStat& stat) {
    std::string out =
        "{\"minimum_ms\": " + Ms(stat.minimumUs) + ", \"count\": " + std::to_string(stat.count);
    if (stat.count > 0) {
        out += ", \"shortest_ms\": " + Ms(stat.shortestUs) +
               ", \"after_line\": " + std::to_string(stat.line) +
               ", \"mean_ms\": " + Ms(stat.totalUs / stat.count);
        out += ", \"shortest_confirmed_ms\": ";
        // A negative value means that no confirmed shortest pause exists, so readers get null, not
        // a negative time.
        out += stat.confirmedShortestUs < 0 ? "null" : Ms(stat.confirmedShortestUs);
    }
    return out + "}";
}

// JSON has no hex numbers, so the value goes out as a string of eight digits with its quotes
// included: 0x8000 becomes "00008000". It must not pass through Quote as well.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "\"%08x\"", static_cast<unsigned>(value));
    return text;
}

// Starting from zero gives an empty list a largest slack of 0.
Micros LargestSlack(const Summary& s) {
    Micros largest = 0;
    for (Micros slack : s.pauseSlackUs) largest = std::max(largest, slack);
    return largest;
}

// Works on a copy because nth_element reorders its range. For an even number of slacks it takes
// the upper of the middle two: 1, 2, 3, 4 gives 3. The test for an empty list must come first, as
// there would be no element to return.
Micros MedianSlack(const Summary& s) {
    if (s.pauseSlackUs.empty()) return 0;
    std::vector<Micros> sorted = s.pauseSlackUs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
}

std::string OneDecimalMs(Micros us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    return text;
}

// The note beside a verdict whose short pauses the stamps leave open.
std::string UnconfirmedNote(const Summary& s) {
    if (s.unconfirmed.empty()) return "";
    return "timing not confirmed (pseudo-terminal delay up to " + OneDecimalMs(LargestSlack(s)) +
           ")";
}

// A JSON list of violations or notes, its items one level below `indent`;
// with their kind where the list holds both faults and incompletes.
std::string ViolationList(const std::vector<Violation>& list, const std::string& indent,
                          bool withKind) {
    std::string j = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each item, so no comma trails the last one, and an empty list
        // stays a plain [].
        j += i == 0 ? "\n" : ",\n";
        j += indent + "  {\"line\": " + std::to_string(list[i].line);
        if (withKind) j += ", \"kind\": " + Quote(list[i].incomplete ? "incomplete" : "fault");
        j += ", \"what\": " + Quote(list[i].what) + "}";
    }
    return j + (list.empty() ? "]" : "\n" + indent + "]");
}

}  // namespace

std::string TimingSummary(const Checker& checker, const ReportContext& context) {
    if (context.transport == "record") return "exact, from the driver's stamps";
    return "within " + OneDecimalMs(LargestSlack(checker.summary())) +
           ", read on a pseudo-terminal";
}

// One violation not marked incomplete makes a fault, even if the download reached its end.
// Otherwise the phase alone decides between clean and incomplete.
std::string Verdict(const Checker& checker) {
    for (const Violation& v : checker.summary().violations) {
        if (!v.incomplete) return "fault";
    }
    return checker.phase() == Phase::Done ? "clean" : "incomplete";
}

std::string ReportJson(const Checker& checker, const ReportContext& context) {
    const Summary& s = checker.summary();
    const FlashImage& image = checker.image();
    // A negative first stamp means that no event came, and the total is then 0. Events from
    // 1000000 to 3500000 us give 2500.000 ms.
    const Micros total = s.firstEventUs < 0 ? 0 : s.lastEventUs - s.firstEventUs;
    std::string j = "{\n";
    j += "  \"verdict\": " + Quote(Verdict(checker)) + ",\n";
    j += "  \"transport\": " + Quote(context.transport) + ",\n";
    j += "  \"ended_by\": " + Quote(context.endedBy) + ",\n";
    j += "  \"phase\": " + Quote(PhaseName(checker.phase())) + ",\n";
    j += "  \"entry_seen\": " + Bool(s.entrySeen) + ",\n";
    j += "  \"unlock_seen\": " + Bool(s.unlockSeen) + ",\n";
    j += "  \"unlock_match\": " + Bool(s.unlockMatch) + ",\n";
    j += "  \"eof_seen\": " + Bool(s.eofSeen) + ",\n";
    j += "  \"opens\": " + std::to_string(s.opens) + ",\n";
    j += "  \"write_cycles\": " + std::to_string(s.writeCycles) + ",\n";
    j += "  \"writes\": " + std::to_string(s.writes) + ",\n";
    j += "  \"merged_reads\": " + std::to_string(s.mergedReads) + ",\n";
    j += "  \"largest_write\": " + std::to_string(s.largestWrite) + ",\n";
    j += "  \"bytes\": " + std::to_string(s.bytes) + ",\n";
    j += "  \"lines\": " + std::to_string(s.lines) + ",\n";
    j += "  \"data_records\": " + std::to_string(s.dataRecords) + ",\n";
    j += "  \"bad_checksums\": " + std::to_string(s.badChecksums) + ",\n";
    j += "  \"tolerance_ms\": " + Ms(context.toleranceUs) + ",\n";
    j += "  \"pauses\": {\n";
    j += "    \"entry_to_unlock\": " + Pause(s.entryPause) + ",\n";
    j += "    \"erase\": " + Pause(s.erasePause) + ",\n";
    j += "    \"after_line\": " + Pause(s.linePause) + ",\n";
    j += "    \"after_eighth_line\": " + Pause(s.eighthLinePause) + "\n";
    j += "  },\n";
    j += "  \"violations\": " + ViolationList(s.violations, "  ", true) + ",\n";
    j += "  \"timing\": {\n";
    j += "    \"summary\": " + Quote(TimingSummary(checker, context)) + ",\n";
    j += "    \"exact\": " + Bool(context.transport == "record") + ",\n";
    j += "    \"confirmed\": " + Bool(s.unconfirmed.empty()) + ",\n";
    j += "    \"note\": " + Quote(UnconfirmedNote(s)) + ",\n";
    j += "    \"delay_ms\": {\"largest\": " + Ms(LargestSlack(s)) +
         ", \"median\": " + Ms(MedianSlack(s)) + "},\n";
    // These two fields exist only when the transport is not the record stream. They stand before
    // "unconfirmed", which always closes the object without a comma, so the JSON is valid with or
    // without them.
    if (context.transport != "record") {
        j += "    \"stamp_thread\": " + Quote(context.stampPriority) + ",\n";
        j += "    \"merged_groups\": " + std::to_string(context.mergedGroups) + ",\n";
    }
    j += "    \"unconfirmed\": " + ViolationList(s.unconfirmed, "    ", false) + "\n";
    j += "  },\n";
    j += "  \"total_ms\": " + Ms(total) + ",\n";
    j += "  \"image\": {\"bytes\": " + std::to_string(image.Size()) +
         ", \"low\": " + Hex32(image.Low()) + ", \"high\": " + Hex32(image.High()) +
         ", \"crc32\": " + Hex32(image.SpanCrc32()) + "}\n";
    j += "}\n";
    return j;
}

std::string HumanSummary(const Checker& checker, const ReportContext& context) {
    const Summary& s = checker.summary();
    const std::string verdict = Verdict(checker);
    std::string out = "vk2200-sim: " + verdict;
    if (verdict == "clean") {
        out += " download: " + std::to_string(s.lines) + " lines, " + std::to_string(s.writes) +
               " writes (largest " + std::to_string(s.largestWrite) + " bytes)";
        if (!s.unconfirmed.empty()) out += ", " + UnconfirmedNote(s);
    } else {
        out += " (" + std::string(PhaseName(checker.phase())) + "; " + context.endedBy + ")";
    }
    out += "\n  entry command " + std::string(s.entrySeen ? "seen" : "not seen") +
           ", unlock text " +
           (s.unlockSeen ? (s.unlockMatch ? "matches" : "does NOT match") : "not seen");
    char line[200];
    // The line is put together in pieces that share one buffer, each appended before the next
    // overwrites it. The first two end in a comma and a space because the erase piece always
    // follows. The limits 30 and 120 are fixed text here, while the JSON prints each PauseStat's
    // own minimum, so a changed limit must be changed here too.
    if (s.linePause.count > 0) {
        std::snprintf(line, sizeof line, "\n  shortest pauses: %.1f ms after a line (>= 30), ",
                      static_cast<double>(s.linePause.shortestUs) / 1000.0);
        out += line;
        if (s.eighthLinePause.count > 0) {
            std::snprintf(line, sizeof line, "%.1f ms after every eighth (>= 120), ",
                          static_cast<double>(s.eighthLinePause.shortestUs) / 1000.0);
            out += line;
        }
        std::snprintf(line, sizeof line, "erase %.1f ms (>= %.0f)",
                      static_cast<double>(s.erasePause.shortestUs) / 1000.0,
                      static_cast<double>(context.eraseUs) / 1000.0);
        out += line;
    }
    out += "\n  timing: " + TimingSummary(checker, context);
    // This block can follow a clean verdict, since open timing questions are notes and not
    // violations.
    if (!s.unconfirmed.empty()) {
        out += "\n  " + UnconfirmedNote(s) + ": " + std::to_string(s.unconfirmed.size()) +
               (s.unconfirmed.size() == 1 ? " pause" : " pauses") +
               " seemed short by more than the tolerance but may have been long enough";
        for (const Violation& v : s.unconfirmed) out += "\n    " + v.what;
    }
    if (!checker.image().Empty()) {
        std::snprintf(line, sizeof line, "\n  flash image: %zu bytes at %08X-%08X, CRC-32 %08X",
                      checker.image().Size(), static_cast<unsigned>(checker.image().Low()),
                      static_cast<unsigned>(checker.image().High()),
                      static_cast<unsigned>(checker.image().SpanCrc32()));
        out += line;
    }
    for (const Violation& v : s.violations) {
        // A line number of zero or less belongs to no particular line, and the text then leaves it
        // out.
        out += "\n  violation" + (v.line > 0 ? " at line " + std::to_string(v.line) : "") + ": " +
               v.what;
    }
    return out + "\n";
}

}  // namespace vksim
