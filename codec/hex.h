#pragma once
// Hex digits as the formats read them: 0-9, and A-F of either case.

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

}  // namespace codec
