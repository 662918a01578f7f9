#pragma once
// The lines flashlyn-cli adds to the dialog's messages: the findings that
// refuse a command set, where a failed write stopped, and the summary of a
// completed download, each a bare line (no program name, no line feed).
// File names come in already Printable; the reasons of the findings are made
// Printable here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdset/firmware_review.h"

namespace cli {

// How many findings are listed before "and K more".
constexpr std::size_t kFindingsShown = 10;

// "12.35 s": milliseconds to hundredths of a second, rounded.
std::string FormatSeconds(std::int64_t ms);

// One line per finding, "FILE line N: reason" (without "line N" for one
// about the whole file); past the first `shown`, a last line "FILE: and K more".
std::vector<std::string> FormatFindings(const std::string& file,
                                        const std::vector<FileFinding>& findings,
                                        std::size_t shown = kFindingsShown);

// "FILE: the write failed at line n of N, line L of the file,
// address XXXX".
std::string FormatWriteFailure(const std::string& file, int line, int lineCount, int fileLine,
                               const std::string& address);

// The summary of a completed download, one line:
// "completed FILE: 245 lines, 10123 bytes, 14.83 s, image CRC-32 1A2B3C4D".
std::string FormatCompletion(const std::string& file, int lines, std::size_t bytes, std::int64_t ms,
                             std::uint32_t crc32);

}  // namespace cli
