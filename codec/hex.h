#pragma once
// Hex digits as the formats read them (0-9, and A-F of either case) and as
// the program writes its figures (upper case, a fixed count).

#include <cstddef>
#include <cstdint>
#include <string>

namespace codec {

// The value of a hex digit, or -1 for any other character.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr bool IsHexDigit(char c) {
    return HexValue(c) >= 0;
}

// The low `digits` hex digits of `value`, upper case, leading zeros kept.
inline std::string UpperHex(std::uint32_t value, std::size_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(digits, '0');
    for (std::size_t i = digits; i > 0; --i, value >>= 4) text[i - 1] = kDigits[value & 15];
    return text;
}

}  // namespace codec
