#include "cli/batch/scan_binder.h"

#include <algorithm>

namespace cli {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<ScanLines::Line> ScanLines::Add(std::string_view bytes) {
    std::vector<Line> lines;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!m_partial.empty()) lines.push_back({m_partial, m_tooLong});
            m_partial.clear();
            m_tooLong = false;
            continue;
        }
        // Past a serial's length and its blanks, the rest only makes it too long.
        if (m_partial.size() < kMaxSerial + 1 + 16)
            m_partial += c;
        else
            m_tooLong = true;
    }
    return lines;
}

std::string TrimSerial(const std::string& line) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && Blank(line[begin])) ++begin;
    while (end > begin && Blank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

std::string SerialProblem(const ScanLines::Line& line) {
    const std::string serial = TrimSerial(line.text);
    if (line.tooLong || serial.size() > kMaxSerial)
        return "a serial is at most " + std::to_string(kMaxSerial) + " characters";
    if (serial.empty()) return "a serial has 1 to 64 characters";
    for (const char c : serial)
        if (c < 0x20 || c > 0x7E) return "a serial has printable ASCII characters only";
    return std::string();
}

ScanBinder::Scan ScanBinder::Take(const ScanLines::Line& line,
                                  const std::function<std::string(std::size_t)>& portName) {
    Scan scan;
    scan.serial = TrimSerial(line.text);
    scan.why = SerialProblem(line);
    if (!scan.why.empty()) {
        if (line.tooLong) scan.serial += "...";
        return scan;
    }
    if (std::find(m_waiting.begin(), m_waiting.end(), scan.serial) != m_waiting.end()) {
        scan.why = "it was scanned already and waits for a display";
        return scan;
    }
    for (const Checked& checked : m_checking)
        if (checked.serial == scan.serial) {
            scan.why = "it was scanned already and is being checked";
            return scan;
        }
    for (const auto& [port, serial] : m_bound)
        if (serial == scan.serial) {
            scan.why = "it is the serial of the display on " + portName(port);
            return scan;
        }
    const auto done = m_completed.find(scan.serial);
    const bool repeat = done != m_completed.end();
    if (repeat && !m_rework) {
        scan.why = "unit " + std::to_string(done->second) +
                   " of this run completed with it; --rework flashes it again";
        return scan;
    }
    if (m_askEarlier) {
        scan.kind = Scan::Kind::Checking;
        m_checking.push_back({scan.serial, false, std::nullopt});
        return scan;
    }
    return Place(scan.serial, repeat);
}

ScanBinder::Scan ScanBinder::Place(const std::string& serial, bool repeat) {
    Scan scan;
    scan.serial = serial;
    if (!m_held.empty()) {
        scan.kind = Scan::Kind::Bound;
        scan.port = m_held.front();
        m_held.pop_front();
        m_bound[scan.port] = scan.serial;
        if (repeat) m_reworked.insert(scan.port);
        return scan;
    }
    scan.kind = Scan::Kind::Waiting;
    m_waiting.push_back(scan.serial);
    if (repeat) m_reworkSerials.insert(scan.serial);
    return scan;
}

std::vector<ScanBinder::Scan> ScanBinder::Answered(const std::string& serial,
                                                   const std::optional<std::string>& earlier) {
    for (Checked& checked : m_checking)
        if (checked.serial == serial && !checked.answered) {
            checked.answered = true;
            checked.earlier = earlier;
            break;
        }
    std::vector<Scan> scans;
    while (!m_checking.empty() && m_checking.front().answered) {
        const Checked checked = m_checking.front();
        m_checking.pop_front();
        // This run's rules came first, at the scan: a serial completed
        // since (in another unit of this run) is a repeat too.
        const bool thisRun = m_completed.count(checked.serial) != 0;
        const bool repeat = thisRun || checked.earlier.has_value();
        if (repeat && !m_rework) {
            Scan scan;
            scan.serial = checked.serial;
            scan.why = thisRun ? "unit " + std::to_string(m_completed[checked.serial]) +
                                     " of this run completed with it; --rework flashes it again"
                               : "it completed in an earlier run (" + *checked.earlier +
                                     "); --rework flashes it again";
            scans.push_back(scan);
            continue;
        }
        scans.push_back(Place(checked.serial, repeat));
    }
    return scans;
}

std::optional<std::string> ScanBinder::Arrived(std::size_t port) {
    if (const auto kept = m_bound.find(port); kept != m_bound.end()) return kept->second;
    if (m_waiting.empty()) return std::nullopt;
    const std::string serial = m_waiting.front();
    m_waiting.pop_front();
    m_bound[port] = serial;
    if (m_reworkSerials.erase(serial) != 0) m_reworked.insert(port);
    return serial;
}

void ScanBinder::Left(std::size_t port) {
    m_held.erase(std::remove(m_held.begin(), m_held.end(), port), m_held.end());
}

void ScanBinder::Finished(std::size_t port, bool completed, int unit) {
    const auto bound = m_bound.find(port);
    if (bound == m_bound.end()) return;
    if (completed) m_completed[bound->second] = unit;
    m_bound.erase(bound);
    m_reworked.erase(port);
}

bool ScanBinder::ReworkOf(std::size_t port) const {
    return m_reworked.count(port) != 0;
}

}  // namespace cli
