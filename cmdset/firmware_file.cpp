#include "cmdset/firmware_file.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kEndByte = 0xFF;
}  // namespace

int HexDigitValue(unsigned char c) {
    return c > 0x39 ? c - 0x37 : c - 0x30;
}

int RecordAddressValue(std::string_view line) {
    int value = 0;
    for (std::size_t i = 3; i <= 6; ++i) {
        const unsigned char c = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
        value = value * 16 + HexDigitValue(c);
    }
    return value;
}

bool IsKeptRecord(std::string_view line) {
    // Positions 7 and 8 hold the record type; the line feed stands last, so a
    // line of nine characters or fewer cannot hold a wanted type.
    if (line.size() < 10) return false;
    if (line[7] != '0') return false;
    if (line[8] == '1') return true;
    return line[8] == '0' && RecordAddressValue(line) < DATA_ADDRESS_LIMIT;
}

bool IsKeptDataRecord(std::string_view line) {
    return IsKeptRecord(line) && line[8] == '0';
}

bool EndsTextModeInput(std::uint8_t c) {
    return c == kCtrlZ || c == kEndByte;
}

std::size_t TextModeEnd(const std::uint8_t* raw, std::size_t size) {
    // memchr runs a word or more at a time: this is on the path of every
    // press of Start Download.
    if (size == 0) return 0;  // no bytes may come with no buffer at all
    std::size_t end = size;
    for (const int stop : {kCtrlZ, kEndByte}) {
        if (const void* at = std::memchr(raw, stop, end))
            end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - raw);
    }
    return end;
}

CString TextModeInput(const std::uint8_t* raw, std::size_t size) {
    const std::size_t end = TextModeEnd(raw, size);
    CString text(end, '\0');
    char* out = text.data();
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < end) {
        // The stretch up to the next carriage return goes as it is.
        const void* cr = std::memchr(raw + i, kCarriageReturn, end - i);
        const std::size_t stop =
            cr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - raw) : end;
        std::memcpy(out + used, raw + i, stop - i);
        used += stop - i;
        i = stop;
        if (i == end) break;
        // A carriage return right before a line feed is dropped; any other stays.
        if (!(i + 1 < size && raw[i + 1] == kLineFeed)) out[used++] = static_cast<char>(raw[i]);
        ++i;
    }
    text.resize(used);
    return text;
}

std::vector<std::string_view> LineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos;
         feed = text.find('\n', start)) {
        lines.push_back(text.substr(start, feed + 1 - start));
        start = feed + 1;
    }
    return lines;
}

std::vector<CString> SplitLines(const CString& text) {
    const std::vector<std::string_view> views = LineViews(text);
    return std::vector<CString>(views.begin(), views.end());
}
