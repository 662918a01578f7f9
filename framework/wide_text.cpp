#include "framework/wide_text.h"

#include "codec/utf8.h"

namespace fw {

namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const codec::Utf8Sequence s = codec::DecodeWtf8(text, at);
        if (s.length == 0) {
            wide += u'\uFFFD';
            ++at;
            continue;
        }
        if (s.code >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((s.code - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((s.code - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(s.code);
        }
        at += s.length;
    }
    return wide;
}

CString Utf8FromUtf16(std::u16string_view text) {
    CString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            codec::AppendUtf8(0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                  (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00),
                              out);
            ++i;
        } else {
            codec::AppendUtf8(unit, out);
        }
    }
    return out;
}

}  // namespace fw
