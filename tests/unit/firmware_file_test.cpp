// The digit rule and the record filter of the command-set file format.
#include "cmdset/firmware_file.h"
#include "cmdset/records.h"

#include <gtest/gtest.h>

namespace {

TEST(HexDigitValueTest, FollowsTheRuleForEveryKindOfCharacter) {
    const struct {
        unsigned char c;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10},  {'F', 15},   {'G', 16},  {':', 3},   {'a', 42},
        {'e', 46}, {'f', 47}, {' ', -16}, {0x00, -48}, {0x2F, -1}, {0x80, 73}, {0xFF, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << "code " << int(c.c);
}

TEST(RecordFilterTest, KeepsEndOfFileAndDataBelowTheLimitOnly) {
    const struct {
        const char* what;
        CString line;
        bool kept;
    } cases[] = {
        {"data at 0000", ":10000000000102030405060708090A0B0C0D0E0F78\n", true},
        {"data at 2E7F", ":012E7F00AA7A\n", true},
        {"data at 2E80", ":012E8000AA79\n", false},
        {"data at FFFF", ":01FFFF00AA57\n", false},
        {"data at 2E00", ":012E0000AAF9\n", true},
        {"lower-case 1e00 counts 15872", ":011e0000AA09\n", false},
        {"upper-case 1E00", ":011E0000AA09\n", true},
        {"lower-case 2e00 counts 19968", ":012e0000AAF9\n", false},
        {"negative address counts below", ":01 00000AA00\n", true},
        {"end of file", ":00000001FF\n", true},
        {"end of file at FFFF", ":00FFFF0102\n", true},
        {"end of file with a garbage address", ":00zz~~01FF\n", true},
        {"extended segment address", ":020000021000EC\n", false},
        {"start segment address", ":0400000300003800C1\n", false},
        {"extended linear address", ":020000040001F9\n", false},
        {"start linear address", ":04000005000000CD2A\n", false},
        {"type 10", ":00000010FF\n", false},
        {"line feed alone", "\n", false},
        {"7 characters", ":00000\n", false},
        {"8 characters", ":000000\n", false},
        {"9 characters", ":0000000\n", false},
        {"10 characters, data type", ":00000000\n", true},
        {"10 characters, end-of-file type", ":00000001\n", true},
        // A byte-order mark shifts the fields by three characters.
        {"marked data at 0000 reads as address 3100", "\xEF\xBB\xBF:10000000AA\n", false},
        {"marked data at 0010 reads as end of file", "\xEF\xBB\xBF:10001000AA\n", true},
        {"marked end of file reads as data at 3000", "\xEF\xBB\xBF:00000001FF\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsKeptRecord(c.line), c.kept) << c.what;
}

TEST(IntelHexRecord, Checksums) {
    const std::pair<CString, bool> cases[] = {
        {":00000001FF\n", true},
        {":00000001FF\r\n", true},
        {":10010000214601360121470136007EFE09D2190140\n", true},
        {":10010000214601360121470136007efe09d2190140\n", true},
        {":10010000214601360121470136007EFE09D2190141\n", false},  // sum off by one
        {":0F010000214601360121470136007EFE09D2190140\n", false},  // count disagrees
        {":00000001F\n", false},                                   // odd digits
        {":0000000GFF\n", false},                                  // no hex digit
        {"00000001FF\n", false},                                   // no colon
        {":\n", false},
    };
    for (const auto& [line, ok] : cases) EXPECT_EQ(RecordChecksumOk(line), ok) << line;
}

}  // namespace
