#include "codec/json_reader.h"

#include <cstdint>

#include "codec/hex.h"
#include "codec/utf8.h"

namespace codec {

std::string PlaceText(const JsonPlace& place) {
    return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

const JsonValue* JsonValue::Find(const std::string& key) const {
    for (const Member& member : members)
        if (member.key == key) return &member.value;
    return nullptr;
}

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    bool Read(JsonValue& value, std::string& error) {
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_at = m_lineStart = 3;
        SkipSpace();
        if (!Value(value, 1) || !AtEnd()) {
            error = PlaceText(m_errorPlace) + ": " + m_error;
            return false;
        }
        return true;
    }

private:
    bool AtEnd() {
        SkipSpace();
        if (m_at == m_text.size()) return true;
        return Fail("text after the end of the value");
    }

    JsonPlace Here() const {
        // Bytes since the line began (the mark is no column of the text).
        return {m_line, m_at - m_lineStart + 1};
    }

    bool Fail(const std::string& what) { return FailAt(Here(), what); }
    bool FailAt(const JsonPlace& place, const std::string& what) {
        if (m_error.empty()) {
            m_error = what;
            m_errorPlace = place;
        }
        return false;
    }

    bool More() const { return m_at < m_text.size(); }
    char Peek() const { return m_text[m_at]; }

    // JSON's four blanks alone.
    void SkipSpace() {
        for (; More(); ++m_at) {
            const char c = Peek();
            if (c == '\n') {
                ++m_line;
                m_lineStart = m_at + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
        }
    }

    // What stands at the current place, for a message.
    std::string Found() const {
        if (!More()) return "the end of the text";
        const unsigned char c = static_cast<unsigned char>(Peek());
        if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
        return "byte " + UpperHex(c, 2);
    }

    bool Expected(const std::string& what) {
        return Fail("expected " + what + ", found " + Found());
    }

    bool Word(const char* word) {
        for (const char* c = word; *c != 0; ++c, ++m_at)
            if (!More() || Peek() != *c)
                return Fail(std::string("not a JSON value: '") + word + "'?");
        return true;
    }

    bool Value(JsonValue& value, int depth) {
        value.place = Here();
        if (!More()) return Expected("a value");
        switch (Peek()) {
            case '{':
                return Object(value, depth);
            case '[':
                return Array(value, depth);
            case '"':
                value.kind = JsonValue::Kind::String;
                return String(value.text);
            case 't':
                value.kind = JsonValue::Kind::Boolean;
                value.boolean = true;
                return Word("true");
            case 'f':
                value.kind = JsonValue::Kind::Boolean;
                return Word("false");
            case 'n':
                value.kind = JsonValue::Kind::Null;
                return Word("null");
            default:
                if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) {
                    value.kind = JsonValue::Kind::Number;
                    return Number(value.text);
                }
                return Expected("a value");
        }
    }

    bool Deeper(int depth) {
        if (depth <= kJsonMaxDepth) return true;
        return Fail("nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    }

    bool Object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        if (!Deeper(depth)) return false;
        ++m_at;  // {
        SkipSpace();
        if (More() && Peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue::Member member;
            member.place = Here();
            if (!More() || Peek() != '"') return Expected("a key in quotes");
            if (!String(member.key)) return false;
            if (value.Find(member.key) != nullptr)
                return FailAt(member.place, "the key \"" + member.key + "\" is there twice");
            SkipSpace();
            if (!More() || Peek() != ':') return Expected("':' after the key");
            ++m_at;
            SkipSpace();
            if (!Value(member.value, depth + 1)) return false;
            value.members.push_back(std::move(member));
            SkipSpace();
            if (More() && Peek() == ',') {
                ++m_at;
                SkipSpace();
                continue;
            }
            if (More() && Peek() == '}') {
                ++m_at;
                return true;
            }
            return Expected("',' or '}'");
        }
    }

    bool Array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        if (!Deeper(depth)) return false;
        ++m_at;  // [
        SkipSpace();
        if (More() && Peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
            SkipSpace();
            if (More() && Peek() == ',') {
                ++m_at;
                SkipSpace();
                continue;
            }
            if (More() && Peek() == ']') {
                ++m_at;
                return true;
            }
            return Expected("',' or ']'");
        }
    }

    bool Digits() {
        if (!More() || Peek() < '0' || Peek() > '9') return Expected("a digit");
        while (More() && Peek() >= '0' && Peek() <= '9') ++m_at;
        return true;
    }

    // As written: the shapes that read numbers need no value of one.
    bool Number(std::string& text) {
        const std::size_t start = m_at;
        if (Peek() == '-') ++m_at;
        if (More() && Peek() == '0') {
            ++m_at;
            if (More() && Peek() >= '0' && Peek() <= '9')
                return Fail("a number does not begin with 0");
        } else if (!Digits()) {
            return false;
        }
        if (More() && Peek() == '.') {
            ++m_at;
            if (!Digits()) return false;
        }
        if (More() && (Peek() == 'e' || Peek() == 'E')) {
            ++m_at;
            if (More() && (Peek() == '+' || Peek() == '-')) ++m_at;
            if (!Digits()) return false;
        }
        text = m_text.substr(start, m_at - start);
        return true;
    }

    // Four hex digits of a \u escape; none: -1 (having failed).
    long Hex4() {
        long unit = 0;
        for (int i = 0; i < 4; ++i, ++m_at) {
            const int digit = More() ? HexValue(Peek()) : -1;
            if (digit < 0) {
                Expected("four hex digits after \\u");
                return -1;
            }
            unit = unit * 16 + digit;
        }
        return unit;
    }

    bool Escape(std::string& out) {
        const JsonPlace place = Here();
        ++m_at;  // the backslash
        if (!More()) return Expected("an escape after '\\'");
        const char c = Peek();
        ++m_at;
        switch (c) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) < 0x7F)
                    return FailAt(place, std::string("no such escape: \\") + c);
                return FailAt(place, "no such escape: '\\' before byte " +
                                         UpperHex(static_cast<unsigned char>(c), 2));
        }
        const long unit = Hex4();
        if (unit < 0) return false;
        std::uint32_t code = static_cast<std::uint32_t>(unit);
        if (code >= 0xDC00 && code <= 0xDFFF)
            return FailAt(place, "\\u" + UpperHex(code, 4) +
                                     " is a low surrogate with no high one before it");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (m_text.compare(m_at, 2, "\\u") != 0)
                return FailAt(place, "\\u" + UpperHex(code, 4) +
                                         " is a high surrogate with no low one after it");
            m_at += 2;
            const long low = Hex4();
            if (low < 0) return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return FailAt(place, "\\u" + UpperHex(code, 4) +
                                         " is a high surrogate with no low one after it");
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        if (code == 0) return FailAt(place, "\\u0000: a text holds no NUL");
        AppendUtf8(code, out);
        return true;
    }

    bool String(std::string& out) {
        ++m_at;  // the opening quote
        out.clear();
        for (;;) {
            if (!More()) return Fail("the text ends inside a string");
            const unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!Escape(out)) return false;
                continue;
            }
            if (c < 0x20)
                return Fail("control character " + UpperHex(c, 2) +
                            " in a string (write it as an escape)");
            const Utf8Sequence sequence = DecodeUtf8(m_text, m_at);
            if (sequence.length == 0) return Fail("byte " + UpperHex(c, 2) + " is no UTF-8 text");
            out.append(m_text, m_at, sequence.length);
            m_at += sequence.length;
        }
    }

    const std::string& m_text;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
    std::size_t m_lineStart = 0;
    std::string m_error;
    JsonPlace m_errorPlace;
};

}  // namespace

bool ReadJson(const std::string& text, JsonValue& value, std::string& error) {
    value = JsonValue();
    Reader reader(text);
    return reader.Read(value, error);
}

}  // namespace codec
