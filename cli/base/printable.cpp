#include "cli/base/printable.h"

#include <cstdint>
#include <optional>

#include "app/messages.h"

namespace cli {

namespace {

void Escape(unsigned char c, std::string& out) {
    static const char kDigits[] = "0123456789abcdef";
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
    }
}

// The length of the UTF-8 sequence at `at` that may be shown as it is; 0
// when its bytes are to be escaped.
std::size_t ShowableSequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1 = code >= 0x80 && code <= 0x9F;
    const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    if (overlong || surrogate || code > 0x10FFFF || c1 || bidi) return 0;
    return length;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = c >= 0x80 ? ShowableSequence(text, i) : 0;
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            Escape(c, out);
            ++i;
        }
    }
    return out;
}

std::string PrintableMessage(unsigned helpId, const CString& text) {
    if (const std::optional<CString> name = FileNameInMessage(helpId, text))
        return MessageText(static_cast<MessageId>(helpId), Printable(*name));
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != CString::npos; start = end + 1)
        out += Printable(std::string_view(text).substr(start, end - start)) + "\n";
    return out + Printable(std::string_view(text).substr(start));
}

}  // namespace cli
