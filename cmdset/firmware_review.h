#pragma once
// What in a command-set file would reach the display wrongly: a review of the
// lines the loader keeps, by line of the file, made before anything is sent,
// with the figures of those lines. It works on the file's bytes alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/types.h"

struct KeptLine {
    CString text;      // as the loader keeps it, with its line feed
    int fileLine = 0;  // its line in the file, counted from 1
};

struct FileFinding {
    int line = 0;  // the line of the file it concerns, from 1; 0: the file as a whole
    std::string reason;
};

struct FirmwareReview {
    // Exactly the lines the loader keeps from these bytes, in order.
    std::vector<KeptLine> kept;
    // In file order, those of the file as a whole last:
    //  - a kept line that is no sound record (CheckRecordLine): wrong checksum,
    //    malformed, lower-case address digits the loader misreads;
    //  - a data record below the limit that the loader drops, misreading
    //    lower-case digits of its address;
    //  - a kept line after the first kept end-of-file record;
    //  - a Ctrl-Z or 0xFF that ends the input with records after it;
    //  - a record after the last line feed (no cut), which is never sent;
    //  - no end-of-file record among the kept lines.
    std::vector<FileFinding> findings;
    // The line of the text after the last line feed, which is never sent;
    // 0 when there is none.
    int tailLine = 0;
    // Whether a finding is about that text.
    bool tailFinding = false;

    // Figures of every line the loader reads, those after the end-of-file
    // record too; the count of kept lines is kept.size().
    int droppedLines = 0;
    int endRecords = 0;  // kept end-of-file records
    // Kept lines (their lines in the file) that do not read as a record with
    // the right byte count and checksum, malformed ones among them.
    std::vector<int> badChecksums;
    // The addresses the kept data records cover, by their address fields and
    // byte counts; none when no data record can be read.
    std::optional<int> lowAddress;
    std::optional<int> highAddress;  // the last byte's
    // The bytes of the kept lines, as they are sent.
    std::size_t bytes = 0;
};

FirmwareReview ReviewFirmwareFile(const std::uint8_t* raw, std::size_t size);

// The address field of a kept line as the file writes it (positions 3 to 6).
CString AddressField(const CString& line);
