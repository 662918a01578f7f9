// The pure formats: SHA-256, CRC-32, hex digits, UTF-8, ISO times and the
// JSON strings the program writes by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/crc32.h"
#include "codec/hex.h"
#include "codec/iso_time.h"
#include "codec/json_text.h"
#include "codec/sha256.h"
#include "codec/utf8.h"

namespace {

// Borrows the string's own storage, so the result is good only while that string lives unchanged.
// It carries no length: callers pass size() beside it, which keeps zero bytes inside the input
// from ending it early.
const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Published vectors, and the lengths around the padding's block boundary.
TEST(Sha256, KnownInputs) {
    // Each byte value three times over, 768 bytes or twelve whole 64-byte blocks, so the padding
    // needs a thirteenth to itself.
    std::string bytes;
    for (int i = 0; i < 768; ++i) bytes += static_cast<char>(i & 0xFF);
    // Padding adds one marker byte and an eight-byte length. 55 bytes are the most that fit one
    // block with it (55 + 1 + 8 = 64); the 56-letter text already spills into a second, at 63 the
    // marker takes the block's last byte, and at 64 the padding starts a new block.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {bytes, "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(codec::Sha256Hex(Bytes(input), input.size()), digest) << input.size();
}

// Known CRCs (zlib.crc32), whole and a byte at a time through the register.
TEST(Crc32, KnownInputsWholeAndByteByByte) {
    // The literal holding \xFF is split because a hex escape takes every hex digit that follows:
    // joined to the C it would read as \xFFC, which does not fit a char.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"A", 0xD3D99E8Bu},
        {std::string("A\xFF"
                     "C"),
         0xF2E8D3BDu},
        {std::string(1000, '\xFF'), 0xE0533230u},
    };
    for (const auto& [input, crc] : cases) {
        EXPECT_EQ(codec::Crc32(Bytes(input), input.size()), crc) << input.size();
        // The register is not a CRC until Crc32Final has been applied. For the empty input the
        // loop never runs, so the start value alone must finish as 0.
        std::uint32_t reg = codec::kCrc32Start;
        for (const char c : input) reg = codec::Crc32Step(reg, static_cast<std::uint8_t>(c));
        EXPECT_EQ(codec::Crc32Final(reg), crc) << input.size();
    }
    // A null pointer is accepted when the length is 0 and counts as empty input.
    EXPECT_EQ(codec::Crc32(nullptr, 0), 0u);
}

// Leading zeros are kept, so 0xF becomes 0000000F and the text has the same width for small values
// as for large ones.
TEST(Crc32, TextIsEightUpperCaseDigits) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00000000"},           {0xF, "0000000F"},         {0x1A2B3C4Du, "1A2B3C4D"},
        {0xCBF43926u, "CBF43926"}, {0xFFFFFFFFu, "FFFFFFFF"},
    };
    for (const auto& [crc, text] : cases) EXPECT_EQ(codec::Crc32Text(crc), text);
}

TEST(Hex, DigitsOfEitherCaseAndNothingElse) {
    // The refused characters include the direct neighbours of each range: '/' and ':' around the
    // digits, '@' and 'G' around the upper case, '`' and 'g' around the lower. \x80 and \xFF are
    // negative where char is signed, so they must not reach a table or a comparison as a negative
    // index or a small number.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},   {'A', 10}, {'F', 15},    {'a', 10},    {'f', 15},
        {'/', -1}, {':', -1},  {'@', -1}, {'G', -1},    {'`', -1},    {'g', -1},
        {' ', -1}, {'\0', -1}, {'x', -1}, {'\x7F', -1}, {'\x80', -1}, {'\xFF', -1},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(codec::HexValue(c), value) << "code " << int(static_cast<unsigned char>(c));
        // The digit '0' has the value 0, so a digit is told by a value of at least 0, not by a
        // nonzero one.
        EXPECT_EQ(codec::IsHexDigit(c), value >= 0)
            << "code " << int(static_cast<unsigned char>(c));
    }
}

TEST(Hex, UpperCaseTextOfAFixedCount) {
    // The count fixes the width both ways: 0x7 in four digits is padded to 0007, while 0x12345
    // loses its top digit and gives 2345. A count of 0 gives empty text.
    const struct {
        std::uint32_t value;
        std::size_t digits;
        const char* text;
    } cases[] = {
        {0x2E80, 4, "2E80"}, {0x7, 4, "0007"}, {0xabc, 4, "0ABC"},           {0x12345, 4, "2345"},
        {0, 0, ""},          {0xF, 1, "F"},    {0xFFFFFFFFu, 8, "FFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(codec::UpperHex(c.value, c.digits), c.text) << c.text;
}

// Each sequence, in UTF-8 proper and in the WTF-8 form that keeps a
// surrogate: its code point and length (0: none).
TEST(Utf8, WhichBytesBeginASequence) {
    const struct {
        const char* what;
        std::string text;
        std::uint32_t code;
        std::size_t length;
        // Differs from length only in the two surrogate rows, where UTF-8 finds no sequence and
        // WTF-8 finds one of three bytes.
        std::size_t wtf8Length;
    } cases[] = {
        {"ASCII", "A", 'A', 1, 1},
        {"the least of two bytes", "\xC2\x80", 0x80, 2, 2},
        {"two bytes", "\xC3\xA9z", 0xE9, 2, 2},
        {"the most of two bytes", "\xDF\xBF", 0x7FF, 2, 2},
        {"the least of three bytes", "\xE0\xA0\x80", 0x800, 3, 3},
        {"three bytes", "\xE5\x9B\xBA", 0x56FA, 3, 3},
        {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, 3},
        {"a high surrogate", "\xED\xA0\x80", 0xD800, 0, 3},
        {"a low surrogate", "\xED\xBF\xBF", 0xDFFF, 0, 3},
        {"after the surrogates", "\xEE\x80\x80", 0xE000, 3, 3},
        {"the least of four bytes", "\xF0\x90\x80\x80", 0x10000, 4, 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0},
        {"a lead byte past U+10FFFF", "\xF5\x80\x80\x80", 0, 0, 0},
        {"overlong two bytes", "\xC1\xBF", 0, 0, 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0, 0, 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0, 0},
        {"stray continuation", "\x80", 0, 0, 0},
        {"cut by the end", "\xE5\x9B", 0, 0, 0},
        {"cut by ASCII", "\xE5\x9Bz", 0, 0, 0},
        {"no lead byte", "\xF8\x80\x80\x80\x80", 0, 0, 0},
        {"a Latin-1 byte", "\xE9t\xE9", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const codec::Utf8Sequence utf8 = codec::DecodeUtf8(c.text, 0);
        EXPECT_EQ(utf8.length, c.length);
        // The code is compared only where a sequence was found; in the other rows nothing is
        // required of it.
        if (c.length != 0) {
            EXPECT_EQ(utf8.code, c.code);
        }
        const codec::Utf8Sequence wtf8 = codec::DecodeWtf8(c.text, 0);
        EXPECT_EQ(wtf8.length, c.wtf8Length);
        if (c.wtf8Length != 0) {
            EXPECT_EQ(wtf8.code, c.code);
        }
    }
    // A sequence is read where it stands, cut by the end of the text.
    EXPECT_EQ(codec::DecodeUtf8("ab\xC3\xA9", 2).length, 2u);
    // Position 3 is the continuation byte \xA9, which begins nothing, although position 2 reads it
    // as part of a sequence.
    EXPECT_EQ(codec::DecodeUtf8("ab\xC3\xA9", 3).length, 0u);
}

TEST(Utf8, CodePointsToBytes) {
    // A surrogate is encoded like any other three-byte code, 0xD83D giving ED A0 BD, so not all
    // output of AppendUtf8 is proper UTF-8. The zero byte is built by count, since a string made
    // from the literal "\0" would be empty.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD83D, "\xED\xA0\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code, bytes] : cases) {
        // Text already in the string must survive, as the bytes are added after it.
        std::string out = "x";
        codec::AppendUtf8(code, out);
        EXPECT_EQ(out, "x" + bytes) << std::hex << code;
    }
}

TEST(CivilDate, DaysBothWays) {
    // Days count from 1970-01-01 and go negative before it. Year 0 exists and is a leap year: its
    // 1 January and 1 March lie 60 days apart (719528 - 719468). 1900 has no leap day, so 28
    // February and 1 March are neighbours there, while 2000 has one.
    const struct {
        std::int64_t year;
        unsigned month, day;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},       {1969, 12, 31, -1},     {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},   {1900, 2, 28, -25509},  {1900, 3, 1, -25508},
        {1, 1, 1, -719162},    {0, 3, 1, -719468},     {0, 1, 1, -719528},
        {-1, 12, 31, -719529}, {-400, 2, 29, -865566}, {9999, 12, 31, 2932896},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(codec::DaysFromCivil(c.year, c.month, c.day), c.days);
        const codec::CivilDate date = codec::CivilFromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
    // A day past the end of its month counts on into the next.
    EXPECT_EQ(codec::DaysFromCivil(2026, 2, 31), codec::DaysFromCivil(2026, 3, 3));
}

TEST(IsoUtc, MillisecondsToText) {
    // Times before 1970 must round down to the day: -1 ms is day -1 with 86399999 ms gone, hence
    // 23:59:59.999. Rounding towards zero would leave day 0 with a negative time.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
        {951868800000, "2000-03-01T00:00:00.000Z"},  // after the leap day of a century year
        {1797349237123, "2026-12-15T15:40:37.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-719528LL * 86400000, "0000-01-01T00:00:00.000Z"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(codec::IsoUtc(ms), text) << ms;
}

TEST(IsoUtc, TextToMilliseconds) {
    // Fraction digits count from the left, so .1 is 100 ms, and digits past the third are dropped,
    // not rounded. Second 60 runs on into the next minute: 23:59:60 is one second after
    // 1709251199000, midnight of 1 March.
    const std::pair<const char*, std::int64_t> good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-16T13:00:00Z", 1797426000000},
        {"2026-12-15T15:40:37.123Z", 1797349237123},
        {"2026-12-15T15:40:37.1Z", 1797349237100},
        {"2026-12-15T15:40:37.123456789Z", 1797349237123},  // read to the millisecond
        {"2024-02-29T23:59:59Z", 1709251199000},
        {"2024-02-29T23:59:60Z", 1709251200000},  // a leap second
        {"2026-02-31T00:00:00Z", 1772496000000},  // counts on into March
    };
    for (const auto& [text, ms] : good) {
        // No row expects -1, so a parser that returned true without storing a result would be
        // caught.
        std::int64_t parsed = -1;
        EXPECT_TRUE(codec::ParseIsoUtc(text, parsed)) << text;
        EXPECT_EQ(parsed, ms) << text;
    }
    // The limits are fixed ones: a day may be 31 in any month but not 32, a second 60 but not 61,
    // an hour at most 23. A fraction needs one to nine digits, and nothing may follow the
    // upper-case Z.
    for (const char* bad :
         {"", "2026-12-15", "2026-12-15T15:57:20", "2026-12-15T15:57:20z", "2026-12-15 15:57:20Z",
          "2026-13-15T00:00:00Z", "2026-00-15T00:00:00Z", "2026-12-00T00:00:00Z",
          "2026-12-32T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T23:60:00Z",
          "2026-12-15T23:59:61Z", "2026-12-15T15:57:20.Z", "2026-12-15T15:57:20.1234567890Z",
          "2026-12-15T15:57:20Z ", "+026-12-15T15:57:20Z", "2026-1a-15T15:57:20Z"}) {
        std::int64_t parsed = -1;
        EXPECT_FALSE(codec::ParseIsoUtc(bad, parsed)) << bad;
        // A refused text leaves the caller's value as it was.
        EXPECT_EQ(parsed, -1) << bad;
    }
}

TEST(JsonString, EscapesWhatCameFromOutside) {
    const std::pair<std::string, std::string> cases[] = {
        {"USA_V1.C1F", "\"USA_V1.C1F\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\ttab\rreturn\x1b[2J", "\"line\\nfeed\\ttab\\rreturn\\u001b[2J\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // UTF-8 stays
        {"caf\xe9\x7f", "\"caf\\u00e9\\u007f\""},       // a Latin-1 byte and DEL do not
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate is no UTF-8
        {"\xe5\x9b", "\"\\u00e5\\u009b\""},             // nor a cut sequence
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(codec::JsonString(text), json);
}

}  // namespace
