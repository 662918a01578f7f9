#pragma once
// The command-set file format: Intel HEX text, read with the text-mode input
// rules, and the record filter that picks the lines the display receives.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/types.h"

// Data records at and above this 16-bit address are not sent.
constexpr int DATA_ADDRESS_LIMIT = 0x2E80;
// Files must be smaller than this.
constexpr int FILE_SIZE_LIMIT = 65536;

// Value of one address digit: "0"-"9" and "A"-"F" give 0-15; no character
// is refused ("a" gives 42, characters below "0" give negative values).
int HexDigitValue(unsigned char c);

// The address field (positions 3 to 6) of a line, by the digit rule.
int RecordAddressValue(std::string_view line);

// Whether one complete line (ending in its line feed) is sent: end-of-file
// records always, data records below DATA_ADDRESS_LIMIT, nothing else.
bool IsKeptRecord(std::string_view line);

// Whether a kept line is a data record: one that puts bytes into the flash.
// A file whose kept lines hold none would leave the display erased.
bool IsKeptDataRecord(std::string_view line);

// The text the loader reads from the raw file bytes: a carriage return right
// before a line feed is dropped, Ctrl-Z (0x1A) and 0xFF end the input.
CString TextModeInput(const std::uint8_t* raw, std::size_t size);

// Where the text-mode input ends: the offset of the first Ctrl-Z or 0xFF, or
// `size` when there is none.
std::size_t TextModeEnd(const std::uint8_t* raw, std::size_t size);
// Whether the byte ends the text-mode input (Ctrl-Z or 0xFF).
bool EndsTextModeInput(std::uint8_t c);

// The complete lines of `text`, each with its line feed; what follows the
// last line feed belongs to no line.
std::vector<CString> SplitLines(const CString& text);
// The same lines as views into `text`, which must outlive them.
std::vector<std::string_view> LineViews(std::string_view text);
