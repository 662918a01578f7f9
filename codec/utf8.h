#pragma once
// UTF-8 sequences: which bytes form one, and the bytes of a code point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

struct Utf8Sequence {
    std::uint32_t code = 0;
    std::size_t length = 0;  // 0: the byte there begins no sequence
};

// The sequence at `text[at]` (ASCII is one byte). None where the byte is a
// stray continuation byte or no lead byte, or begins a sequence that is cut,
// overlong, a surrogate or past U+10FFFF.
Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at);
// The same, but the three bytes of a surrogate are a sequence (the WTF-8
// form, in which a name with an unpaired UTF-16 unit is kept).
Utf8Sequence DecodeWtf8(std::string_view text, std::size_t at);

// The bytes of `code` (below U+110000; a surrogate as its three bytes).
void AppendUtf8(std::uint32_t code, std::string& out);

}  // namespace codec
