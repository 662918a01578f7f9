#include "cli/base/printable.h"

#include <optional>

#include "app/messages.h"
#include "codec/utf8.h"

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
    const codec::Utf8Sequence s = codec::DecodeUtf8(text, at);
    const bool c1 = s.code >= 0x80 && s.code <= 0x9F;
    const bool bidi =
        (s.code >= 0x202A && s.code <= 0x202E) || (s.code >= 0x2066 && s.code <= 0x2069);
    return c1 || bidi ? 0 : s.length;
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
