// UTF-8 and UTF-16 both ways, as the Windows build passes names to the wide
// system calls: every name the system can hold comes back unchanged.
#include "framework/wide_text.h"

#include <gtest/gtest.h>

namespace {

// The surrogate rows pin down when two units join. D83D followed by DE00 is one code point,
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and takes four bytes. The same two units in the
// opposite order stay apart and take three bytes each.
TEST(WideText, NamesInAnyScriptGoBothWaysUnchanged) {
    const struct {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ASCII", "DEMO_V1.C1F", u"DEMO_V1.C1F"},
        {"Latin", "caf\xC3\xA9", u"caf\u00E9"},
        {"Cyrillic", "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", u"\u043F\u0430\u043F\u043A\u0430"},
        {"Chinese", "\xE5\x9B\xBA\xE4\xBB\xB6_V1.C1F", u"\u56FA\u4EF6_V1.C1F"},
        {"past the BMP: a surrogate pair", "a\xF0\x9F\x98\x80", u"a\xD83D\xDE00"},
        {"the last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        // Legal names on Windows though no valid UTF-16: kept as their three bytes.
        {"a lone high surrogate", "x\xED\xA0\xBDy", u"x\xD83Dy"},
        {"a lone low surrogate at the end", "x\xED\xB8\x80", u"x\xDE00"},
        {"a low before a high", "\xED\xB8\x80\xED\xA0\xBD", u"\xDE00\xD83D"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directions are checked against the table, not against each other, so two matching
        // mistakes cannot cancel out.
        EXPECT_EQ(fw::Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(fw::Utf8FromUtf16(c.utf16), c.utf8);
    }
}

// Decoding resumes one byte after the byte that failed. In E5 9B z the E5 lacks its third byte and
// gives one U+FFFD, 9B then stands alone and gives another, and z survives.
TEST(WideText, EachByteThatBeginsNoSequenceIsOneReplacementCharacter) {
    const struct {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"sequence cut by the end", "a\xE5\x9B", u"a\uFFFD\uFFFD"},
        {"sequence cut by ASCII", "\xE5\x9Bz", u"\uFFFD\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"no lead byte of UTF-8", "\xF8\xFF", u"\uFFFD\uFFFD"},
        {"an ANSI name (cp1251)", "\xEF\xE0\xEF\xEA\xE0", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no way back to check here: U+FFFD encodes as EF BF BD, whatever byte it
        // replaced.
        EXPECT_EQ(fw::Utf16FromUtf8(c.utf8), c.utf16);
    }
}

}  // namespace
