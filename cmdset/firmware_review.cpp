/*
 * Reads a command set by the loader's own rules and reports where the lines sent differ from what
 * the file seems to hold. ReviewFirmwareFile walks the lines once, collecting those kept, their
 * figures and the findings, and then looks at what no line covers: the text after the last line
 * feed and the raw bytes behind a Ctrl-Z or 0xFF. Findings carry file lines counted from 1,
 * dropped lines included; 0 stands for the whole file.
 */
#include "cmdset/firmware_review.h"

#include <algorithm>

#include "cmdset/firmware_file.h"
#include "cmdset/records.h"

namespace {

constexpr char kLineFeed = '\n';

// Only for lines IsKeptRecord has accepted: they have at least ten characters, so position 8
// exists.
bool IsEndRecordLine(const CString& kept) {
    // The loader keeps a line as an end-of-file record by its type digits.
    return kept[8] == '1';
}

// A sound data record below the limit that the loader's address rule drops:
// only lower-case digits in its address make it misread one.
bool DroppedByMisreading(const CString& line) {
    if (CheckRecordLine(line) != RecordFault::LowerCaseAddress) return false;
    CString text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Record record;
    ParseRecord(text, record);
    // For the address 2e00 the loader takes 'e' as 46 and gets ((2 * 16 + 46) * 16) * 16 = 19968,
    // above the limit of 11904, though 0x2E00 is 11776 and below it.
    return record.type == RECORD_DATA && record.address < DATA_ADDRESS_LIMIT;
}

// What a kept line adds to the figures: its bytes and, read as a record, its
// checksum and the addresses it covers.
void CountKeptLine(const CString& line, int fileLine, FirmwareReview& review) {
    review.bytes += line.size();
    if (!RecordChecksumOk(line)) review.badChecksums.push_back(fileLine);
    if (IsEndRecordLine(line)) {
        ++review.endRecords;
        return;
    }
    const std::vector<std::uint8_t> bytes = RecordBytes(line);
    if (bytes.size() < RECORD_FRAME_BYTES) return;
    const int low = bytes[1] * 256 + bytes[2];
    // The last address covered: 16 bytes at 0x0100 end at 0x010F. A record with a count of 0
    // covers just its own address here.
    const int high = low + (bytes[0] > 0 ? bytes[0] - 1 : 0);
    if (!review.lowAddress || low < *review.lowAddress) review.lowAddress = low;
    if (!review.highAddress || high > *review.highAddress) review.highAddress = high;
}

std::string Lines(int first, int last) {
    return first == last ? "line " + std::to_string(first)
                         : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

// Records after the byte that ended the input at `cut`, which belongs to
// file line `cutLine`: the lines the loader would have kept had it read on.
void ReviewCut(const std::uint8_t* raw, std::size_t size, std::size_t cut, int cutLine,
               FirmwareReview& review) {
    int count = 0, first = 0, last = 0;
    int line = cutLine;
    CString fragment;
    // Runs at each line feed and once more for the rest. The line feed is put back because
    // IsKeptRecord counts it among its ten characters.
    auto take = [&] {
        if (!fragment.empty() && fragment.back() == '\r') fragment.pop_back();
        if (IsKeptRecord(fragment + kLineFeed)) {
            ++count;
            if (first == 0) first = line;
            last = line;
        }
        fragment.clear();
    };
    for (std::size_t i = cut + 1; i < size; ++i) {
        if (raw[i] == kLineFeed) {
            take();
            ++line;
        } else {
            fragment.push_back(static_cast<char>(raw[i]));
        }
    }
    take();
    // Padding or other text behind the stop byte gives no finding; only lost records do.
    if (count == 0) return;
    const std::string what = raw[cut] == 0x1A ? "Ctrl-Z (byte 1A)" : "a byte FF";
    review.findings.push_back(
        {cutLine, what + " ends the input here: " +
                      (count == 1 ? std::string("the record after it (")
                                  : "the " + std::to_string(count) + " records after it (") +
                      Lines(first, last) + (count == 1 ? ") is" : ") are") + " never sent"});
}

}  // namespace

FirmwareReview ReviewFirmwareFile(const std::uint8_t* raw, std::size_t size) {
    FirmwareReview review;
    const std::size_t end = TextModeEnd(raw, size);
    const CString text = TextModeInput(raw, size);
    const std::vector<CString> lines = SplitLines(text);

    int endLine = 0;  // the first kept end-of-file record
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CString& line = lines[i];
        const int n = static_cast<int>(i + 1);
        consumed += line.size();
        if (!IsKeptRecord(line)) {
            ++review.droppedLines;
            // After the end-of-file record a misread address no longer matters, so it is not
            // reported.
            if (endLine == 0 && DroppedByMisreading(line))
                review.findings.push_back(
                    {n, "a data record at " + AddressField(line) +
                            " that the loader drops: lower-case hexadecimal digits in the "
                            "address, which it misreads"});
            continue;
        }
        review.kept.push_back({line, n});
        // Counted before the check below, so records after the end-of-file record are in the
        // figures too: they are still kept.
        CountKeptLine(line, n, review);
        if (endLine > 0) {
            review.findings.push_back({n, "a record after the end-of-file record of line " +
                                              std::to_string(endLine) +
                                              ": the display takes nothing after that"});
            continue;
        }
        const RecordFault fault = CheckRecordLine(line);
        if (fault != RecordFault::None) review.findings.push_back({n, DescribeRecordFault(fault)});
        if (IsEndRecordLine(line)) endLine = n;
    }

    const int linesRead = static_cast<int>(lines.size());
    bool endRecordInTail = false;
    if (consumed < text.size()) {
        review.tailLine = linesRead + 1;
        const CString tail = text.substr(consumed) + kLineFeed;
        // The added line feed shows whether the tail would have been kept with one. When a stop
        // byte cut the input, the missing line feed is not the cause, and ReviewCut reports
        // instead.
        if (end == size && endLine == 0 && IsKeptRecord(tail)) {
            endRecordInTail = IsEndRecordLine(tail);
            review.tailFinding = true;
            review.findings.push_back(
                {review.tailLine, std::string("no line feed after this ") +
                                      (endRecordInTail ? "end-of-file record" : "record") +
                                      ", so it is never sent"});
        }
    }
    if (end < size) {
        const int cutLine = static_cast<int>(std::count(text.begin(), text.end(), kLineFeed)) + 1;
        ReviewCut(raw, size, end, cutLine, review);
    }
    // An end-of-file record in the tail already has its own finding, so its absence is not
    // reported a second time.
    if (endLine == 0 && !endRecordInTail)
        review.findings.push_back({0, "no end-of-file record among the lines sent"});
    return review;
}

CString AddressField(const CString& line) {
    // The size test comes first because substr throws when it starts past the end; a short line
    // gives the digits it has.
    return line.size() > 3 ? line.substr(3, 4) : CString();
}
