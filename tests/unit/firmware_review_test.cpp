// The review of a command-set file before its download, the record checks it
// rests on, and the flash image and CRC-32 the display reports.
#include "cmdset/firmware_review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdset/flash_image.h"
#include "cmdset/records.h"

namespace {

FirmwareReview Review(const std::string& file) {
    return ReviewFirmwareFile(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

std::vector<int> FindingLines(const FirmwareReview& review) {
    std::vector<int> lines;
    for (const FileFinding& f : review.findings) lines.push_back(f.line);
    return lines;
}

// The checksum makes the bytes add up to 0 modulo 256: 01 + 00 + 00 + 00 + 41 = 42, and 100 - 42 =
// BE, all hexadecimal. The line feed is part of the constant, as a record without one is never
// sent.
const std::string kData0 = ":0100000041BE\n";  // "A" at 0000
const std::string kData1 = ":0100010042BC\n";  // "B" at 0001
const std::string kData2 = ":0100020043BA\n";  // "C" at 0002
const std::string kEnd = ":00000001FF\n";

TEST(RecordCheckTest, NamesWhatKeepsALineFromBeingASoundRecord) {
    // Several lines have a fault but a right sum, so it must be found apart from the checksum: in
    // :0200000041BD the bytes 02, 41 and BD add up to 100 hex, yet the count says 2 and one data
    // byte follows. A lower-case letter in the address is a fault because the loader's digit rule
    // reads 001a as 16 + 42 = 58, not 26.
    const struct {
        const char* line;
        RecordFault fault;
    } cases[] = {
        {":0100000041BE\n", RecordFault::None},
        {":0100000041be\n", RecordFault::None},  // lower-case data digits are read alike
        {":00000001FF\n", RecordFault::None},
        {":00000001FF", RecordFault::None},
        {":0100000041BF\n", RecordFault::BadChecksum},
        {"00000001FF0\n", RecordFault::NoColon},
        {":0100000041BE\r\n", RecordFault::CarriageReturn},
        {":01000000G1BE\n", RecordFault::NotHex},
        {":0100000041B\n", RecordFault::OddDigits},
        {":00000001\n", RecordFault::TooShort},
        {":0200000041BD\n", RecordFault::CountMismatch},
        {":00000006FA\n", RecordFault::UnknownType},
        {":01000001AA54\n", RecordFault::WrongLength},
        {":0200000400F00A\n", RecordFault::None},
        {":01001a0041A4\n", RecordFault::LowerCaseAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckRecordLine(c.line), c.fault) << c.line;
    EXPECT_STREQ(DescribeRecordFault(RecordFault::BadChecksum), "wrong checksum");
}

TEST(FirmwareReviewTest, KeptLinesAreTheLoadersWithTheirLinesInTheFile) {
    const FirmwareReview r = Review(":020000040000FA\r\n" + std::string(":0100000041BE\r\n") +
                                    ":012E8000AA79\r\n" + ":0100010042BC\r\n" + ":00000001FF\r\n");
    ASSERT_EQ(r.kept.size(), 3u);
    EXPECT_EQ(r.kept[0].text, kData0);
    EXPECT_EQ(r.kept[0].fileLine, 2);
    EXPECT_EQ(r.kept[1].fileLine, 4);
    EXPECT_EQ(r.kept[2].fileLine, 5);
    EXPECT_EQ(AddressField(r.kept[1].text), "0001");
    EXPECT_TRUE(r.findings.empty());
    EXPECT_EQ(r.tailLine, 0);
}

TEST(FirmwareReviewTest, FindsEachFaultAtItsLine) {
    const struct {
        const char* what;
        std::string file;
        std::vector<int> lines;
    } cases[] = {
        {"sound", kData0 + kEnd, {}},
        {"wrong checksum", kData0 + ":0100010042BD\n" + kEnd, {2}},
        {"malformed", kData0 + ":0100010042\n" + kEnd, {2}},
        {"no end record", kData0 + kData1, {0}},
        {"nothing kept", "hello\n", {0}},
        {"records after the end", kData0 + kEnd + kData1 + kData2, {3, 4}},
        {"a second end record", kData0 + kEnd + kEnd, {3}},
        {"dropped lines after the end", kData0 + kEnd + ":012E8000AA79\n", {}},
        {"Ctrl-Z, records after", kData0 + "\x1A" + kData1 + kEnd, {2, 0}},
        {"Ctrl-Z mid-line", kData0 + ":0100\x1A" + "010042BC\n" + kEnd, {2, 0}},
        {"Ctrl-Z, nothing after", kData0 + kEnd + "\x1A", {}},
        {"0xFF, padding after", kData0 + kEnd + std::string(16, '\xFF'), {}},
        {"0xFF, the end record after", kData0 + "\xFF\n" + kEnd, {2, 0}},
        {"end record without a line feed", kData0 + ":00000001FF", {2}},
        {"data record without a line feed", kData0 + ":0100010042BC", {2, 0}},
        {"junk without a line feed", kData0 + kEnd + "x", {}},
        {"lower-case address kept", ":01001a0041A4\n" + kEnd, {1}},
        {"lower-case address dropped", ":011e0000AA37\n" + kData0 + kEnd, {1}},
    };
    for (const auto& c : cases) {
        const FirmwareReview r = Review(c.file);
        EXPECT_EQ(FindingLines(r), c.lines) << c.what;
    }
}

TEST(FirmwareReviewTest, SaysWhyInWords) {
    const FirmwareReview cut = Review(kData0 + "\x1A" + kData1 + kData2 + kEnd);
    ASSERT_EQ(cut.findings.size(), 2u);
    EXPECT_EQ(cut.findings[0].reason,
              "Ctrl-Z (byte 1A) ends the input here: the 3 records after it (lines 2-4) are "
              "never sent");
    EXPECT_EQ(cut.findings[1].reason, "no end-of-file record among the lines sent");
    const FirmwareReview after = Review(kData0 + kEnd + kData1);
    EXPECT_EQ(after.findings[0].reason,
              "a record after the end-of-file record of line 2: the display takes nothing "
              "after that");
    const FirmwareReview tail = Review(kData0 + ":0100010042BC");
    // The missing end record gives a finding too, but it comes after this one, so index 0 is the
    // tail's.
    EXPECT_EQ(tail.findings[0].reason, "no line feed after this record, so it is never sent");
    EXPECT_TRUE(tail.tailFinding);
    EXPECT_EQ(tail.tailLine, 2);
    const FirmwareReview dropped = Review(":011e0000AA37\n" + kData0 + kEnd);
    EXPECT_EQ(dropped.findings[0].reason,
              "a data record at 1e00 that the loader drops: lower-case hexadecimal digits in "
              "the address, which it misreads");
}

TEST(FirmwareReviewTest, FiguresOfKeptAndDroppedLines) {
    const FirmwareReview r = Review(
        ":020000040000FA\n"                              // an address record: dropped
        ":10004000404346494C4F5255585B5E6164676A6D48\n"  // 44 bytes
        ":102E7000ABABABABABABABABABABABABABABABABA2\n"  // its last byte at 2E7F
        ":102E8000808386898C8F9295989B9EA1A4A7AAADDA\n"  // at the limit: dropped
        "garbage\n" +
        kEnd + ":00000001FF");
    EXPECT_EQ(r.kept.size(), 3u);
    EXPECT_EQ(r.droppedLines, 3);
    EXPECT_EQ(r.endRecords, 1);
    EXPECT_TRUE(r.badChecksums.empty());
    EXPECT_EQ(r.lowAddress, 0x0040);
    // The highest address is that of the last data byte, not of the last record: 2E70 + F = 2E7F.
    EXPECT_EQ(r.highAddress, 0x2E7F);
    EXPECT_EQ(r.tailLine, 7);
    // These are characters of the kept lines, not data bytes: a 16-byte record has 1 + 2 + 4 + 2 +
    // 32 + 2 = 43 and a line feed, the end record 11 and a line feed.
    EXPECT_EQ(r.bytes, 44u + 44u + 12u);

    const FirmwareReview none = Review(kEnd);
    // An end record carries no data, so it sets no address and the optional stays empty.
    EXPECT_FALSE(none.lowAddress);
    EXPECT_EQ(none.tailLine, 0);

    // The lines after the end-of-file record are counted all the same.
    const FirmwareReview after = Review(kData0 + kEnd + ":01003000428D\n" + kEnd);
    EXPECT_EQ(after.kept.size(), 4u);
    EXPECT_EQ(after.endRecords, 2);
    EXPECT_EQ(after.highAddress, 0x0030);
}

TEST(FirmwareReviewTest, CountsWrongChecksumsOfEveryKeptLine) {
    // Malformed records count as wrong; a carriage return before the line
    // feed or lower-case address digits do not; lines after the end-of-file
    // record count all the same.
    const FirmwareReview r = Review(kData0 +                 // 1
                                    ":0100010042BD\n" +      // 2: wrong checksum
                                    ":0100010042B\n" +       // 3: odd digits
                                    ":0300000041BC\n" +      // 4: count mismatch
                                    ":0100000041BE\r\r\n" +  // 5: one carriage return stays
                                    ":01001a0041A4\n" +      // 6: lower-case address
                                    kEnd +                   // 7
                                    ":0100010042BD\n");      // 8
    EXPECT_EQ(r.kept.size(), 8u);
    EXPECT_EQ(r.badChecksums, (std::vector<int>{2, 3, 4, 8}));
}

TEST(FlashImageTest, TheSpanFromLowToHighWithErasedGaps) {
    // Known CRCs by zlib.crc32: "A" D3D99E8B, "A" 0xFF "C" F2E8D3BD.
    const std::vector<CString> one = {kData0, kEnd};
    EXPECT_EQ(FlashImageOf(one).crc32, 0xD3D99E8Bu);
    const std::vector<CString> gap = {kData2, kData0, kEnd};
    // No record writes address 0001, so the image is 41 FF 43, in the order of addresses and not
    // of records. The field bytes counts the 2 written, not the span of 3.
    const FlashImageFigures g = FlashImageOf(gap);
    EXPECT_EQ(g.crc32, 0xF2E8D3BDu);
    EXPECT_EQ(g.bytes, 2u);
    EXPECT_EQ(g.low, 0u);
    EXPECT_EQ(g.high, 2u);
    // A later byte over an earlier one; a record with a wrong checksum writes nothing.
    const std::vector<CString> over = {
        ":010000009966\n", ":0100000042BF\n", kData0, ":0100020043BB\n", kData2, kEnd};
    // The 99 first written at 0000 gives way to the 41 of kData0, so the image is 41 FF 43 again.
    EXPECT_EQ(FlashImageOf(over).crc32, 0xF2E8D3BDu);
    // Nothing after the end record counts; a CR before the line feed is let pass.
    const std::vector<CString> end = {":0100000041BE\r\n", kData2, kEnd, kData1};
    // Had kData1 behind the end record counted, 42 would fill the gap at 0001 and the CRC would
    // differ.
    EXPECT_EQ(FlashImageOf(end).crc32, 0xF2E8D3BDu);
    // Address records move the base.
    const std::vector<CString> linear = {":020000040001F9\n", kData0, kEnd};
    // The record's data 0001 is the upper half of the address, so 0000 in kData0 becomes 10000
    // hex.
    EXPECT_EQ(FlashImageOf(linear).low, 0x10000u);
    const std::vector<CString> none = {kEnd, kData0};
    // The end record comes first, so kData0 is never reached and the figures are those of an empty
    // image.
    EXPECT_EQ(FlashImageOf(none).crc32, 0u);
    EXPECT_EQ(FlashImageOf(none).bytes, 0u);
}

}  // namespace
