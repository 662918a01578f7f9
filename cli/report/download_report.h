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

// Where a download stopped: "at line n of N, line L of the file, address
// XXXX", L and XXXX being line n's; `line` 0: "at the unlock text, before
// line 1 of N, ...", with line 1's place.
std::string FormatStopPoint(int line, int lineCount, int fileLine, const std::string& address);
// "FILE: the write failed " and where.
std::string FormatWriteFailure(const std::string& file, int line, int lineCount, int fileLine,
                               const std::string& address);
// "FILE: the display was lost " and where: its port no longer opened.
std::string FormatDisplayLost(const std::string& file, int line, int lineCount, int fileLine,
                              const std::string& address);
// What to do with a display whose erase began but whose download did not complete.
std::string ErasedDisplayAdvice();

// The summary of a completed download, one line:
// "completed FILE: 245 lines, 10123 bytes, 14.83 s, image CRC-32 1A2B3C4D".
std::string FormatCompletion(const std::string& file, int lines, std::size_t bytes, std::int64_t ms,
                             std::uint32_t crc32);

}  // namespace cli
