/*
 * Goes through a command set's text once and gathers the figures a check reports. A line that
 * fails IsKeptRecord is just counted; a kept one adds to the writes and bytes, has its checksum
 * tested and, unless it is an end record, widens the address range.
 */
#include "cli/firmware_check.h"

#include "cli/download_time.h"
#include "cmdset/firmware_file.h"
#include "cmdset/records.h"

namespace cli {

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
        // i counts dropped lines too, so the number is the line's place in the text and not among
        // the kept ones.
        if (!RecordChecksumOk(line)) check.badChecksums.push_back(static_cast<int>(i + 1));
        // In an Intel HEX record the colon, two count digits and four address digits come first,
        // so index 8 is the second digit of the type; 1 marks the end of the file. Its address
        // stays out of the range.
        if (line[8] == '1') {
            ++check.endRecords;
            continue;
        }
        const std::vector<std::uint8_t> bytes = RecordBytes(line);
        // Count, two address bytes, type and checksum make five.
        if (bytes.size() < 5) continue;
        const int low = bytes[1] * 256 + bytes[2];
        // 16 bytes at 256 end at 271; a count of 0 ends where it starts.
        const int high = low + (bytes[0] > 0 ? bytes[0] - 1 : 0);
        if (!check.lowAddress || low < *check.lowAddress) check.lowAddress = low;
        if (!check.highAddress || high > *check.highAddress) check.highAddress = high;
    }
    // The lines together are shorter than the text when a tail without a line feed is left over.
    check.unterminatedTail = consumed < text.size();
    return check;
}

}  // namespace cli
