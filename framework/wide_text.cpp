/*
 * Converts names between UTF-8 and UTF-16 without ever failing. Utf16FromUtf8 walks the bytes
 * through Decode, which checks one sequence at a time, and splits values past 0xFFFF into
 * surrogate pairs. Utf8FromUtf16 joins the pairs again and hands each value to Encode.
 */
#include "framework/wide_text.h"

namespace fw {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The code point of the sequence at `text[at]`, and its length in `length`;
// -1 when the byte there begins no valid sequence.
long Decode(std::string_view text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // Sequence length, the bits of the lead byte, and the least value that
    // needs that length (a smaller one is overlong).
    long value = 0;
    long least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads past it.
    if (text.size() - at < length) return -1;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(byte)) return -1;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    // C0 80 yields 0, below 0x80, and is refused as overlong. Surrogate values D800 to DFFF pass
    // on purpose: the round trip of unpaired units depends on it.
    if (value < least || value > 0x10FFFF) return -1;
    return value;
}

void Encode(unsigned long value, CString& out) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string wide;
    // Enough for any input: a sequence gives at most one unit per byte, and four bytes give two.
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const long value = Decode(text, at, length);
        if (value < 0) {
            wide += u'\uFFFD';
            // Only one byte is skipped, so a sound character after a broken lead survives: E2 41
            // becomes U+FFFD and then 'A'.
            ++at;
            continue;
        }
        if (value >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
            // 0x200 give DE00.
            wide += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(value);
        }
        at += length;
    }
    return wide;
}

CString Utf8FromUtf16(std::u16string_view text) {
    CString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            Encode(0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                       (static_cast<unsigned long>(text[i + 1]) - 0xDC00),
                   out);
            ++i;
        } else {
            // A lone surrogate lands here too and takes Encode's three-byte branch: D800 becomes
            // ED A0 80.
            Encode(unit, out);
        }
    }
    return out;
}

}  // namespace fw
