#include "cli/firmware_check.h"

#include "cli/download_time.h"
#include "cmdset/firmware_file.h"

namespace cli {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The record's bytes after the colon, without the line end; empty when the
// text is no well-formed record.
std::vector<int> RecordBytes(const CString& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    if (end < 1 || line[0] != ':' || (end - 1) % 2 != 0) return {};
    std::vector<int> bytes;
    for (std::size_t i = 1; i + 1 < end; i += 2) {
        const int hi = HexValue(line[i]);
        const int lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes.push_back(hi * 16 + lo);
    }
    return bytes;
}

}  // namespace

bool RecordChecksumOk(const CString& line) {
    const std::vector<int> bytes = RecordBytes(line);
    // Count, two address bytes, type and checksum at the least, and as many
    // data bytes as the count says.
    if (bytes.size() < 5 || bytes.size() != static_cast<std::size_t>(bytes[0]) + 5) return false;
    int sum = 0;
    for (const int b : bytes) sum += b;
    return sum % 256 == 0;
}

FirmwareCheck CheckFirmwareText(const CString& text) {
    FirmwareCheck check;
    const std::vector<CString> lines = SplitLines(text);
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CString& line = lines[i];
        consumed += line.size();
        if (!IsKeptRecord(line)) {
            ++check.droppedLines;
            continue;
        }
        ++check.keptLines;
        check.writes += WritesForLine(line.size());
        check.bytes += line.size();
        if (!RecordChecksumOk(line)) check.badChecksums.push_back(static_cast<int>(i + 1));
        if (line[8] == '1') {
            ++check.endRecords;
            continue;
        }
        const std::vector<int> bytes = RecordBytes(line);
        if (bytes.size() < 5) continue;
        const int low = bytes[1] * 256 + bytes[2];
        const int high = low + (bytes[0] > 0 ? bytes[0] - 1 : 0);
        if (!check.lowAddress || low < *check.lowAddress) check.lowAddress = low;
        if (!check.highAddress || high > *check.highAddress) check.highAddress = high;
    }
    check.unterminatedTail = consumed < text.size();
    return check;
}

}  // namespace cli
