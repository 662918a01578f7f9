#pragma once
// What --check tells about a command-set file: the lines the loader keeps
// and drops, records whose checksum is wrong, the address range and the
// writes the download makes.

#include <optional>
#include <vector>

#include "framework/types.h"

namespace cli {

struct FirmwareCheck {
    int keptLines = 0;
    int droppedLines = 0;
    int endRecords = 0;              // kept end-of-file records
    std::vector<int> badChecksums;   // line numbers (from 1) of kept records
    std::optional<int> lowAddress;   // of the kept data records
    std::optional<int> highAddress;  // the last byte's address
    bool unterminatedTail = false;   // text after the last line feed, never sent
    int writes = 0;                  // port writes for the lines
    std::size_t bytes = 0;
};

// Checks the text the loader reads (after the text-mode rules).
FirmwareCheck CheckFirmwareText(const CString& text);

}  // namespace cli
