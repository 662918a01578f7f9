#include "cmdset/firmware_file.h"

namespace {
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kEndByte = 0xFF;
}  // namespace

int HexDigitValue(unsigned char c) {
    return c > 0x39 ? c - 0x37 : c - 0x30;
}

int RecordAddressValue(const CString& line) {
    int value = 0;
    for (std::size_t i = 3; i <= 6; ++i) {
        const unsigned char c = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
        value = value * 16 + HexDigitValue(c);
    }
    return value;
}

bool IsKeptRecord(const CString& line) {
    // Positions 7 and 8 hold the record type; the line feed stands last, so a
    // line of nine characters or fewer cannot hold a wanted type.
    if (line.size() < 10) return false;
    if (line[7] != '0') return false;
    if (line[8] == '1') return true;
    return line[8] == '0' && RecordAddressValue(line) < DATA_ADDRESS_LIMIT;
}

bool IsKeptDataRecord(const CString& line) {
    return IsKeptRecord(line) && line[8] == '0';
}

bool EndsTextModeInput(std::uint8_t c) {
    return c == kCtrlZ || c == kEndByte;
}

std::size_t TextModeEnd(const std::uint8_t* raw, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (EndsTextModeInput(raw[i])) return i;
    return size;
}

CString TextModeInput(const std::uint8_t* raw, std::size_t size) {
    CString text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = raw[i];
        if (EndsTextModeInput(c)) break;
        if (c == kCarriageReturn && i + 1 < size && raw[i + 1] == kLineFeed) continue;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::vector<CString> SplitLines(const CString& text) {
    std::vector<CString> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == kLineFeed) {
            lines.emplace_back(text, start, i + 1 - start);
            start = i + 1;
        }
    }
    return lines;
}
