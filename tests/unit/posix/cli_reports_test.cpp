// The pieces of flashlyn-cli's reports: the findings of --check and the
// progress line.
#include <gtest/gtest.h>

#include "cli/firmware_check.h"
#include "cli/progress_view.h"
#include "tests/unit/posix/cli_test_support.h"

namespace {

TEST(CliFirmwareCheck, KeptDroppedRangeAndWrites) {
    // The type 04 record, the data at 0x2E80 and the garbage are the three dropped lines. The last
    // end record lacks its line feed, so it counts as neither kept nor dropped, only as the
    // unterminated tail.
    const CString text = ":020000040000FA\n" + cli_test::DataRecord(0x0040) +
                         cli_test::HexRecord(0x2E70, 0, std::vector<int>(16, 0xAB)) +
                         cli_test::DataRecord(0x2E80) + "garbage\n" + cli_test::kEndRecord +
                         ":00000001FF";
    const cli::FirmwareCheck c = cli::CheckFirmwareText(text);
    EXPECT_EQ(c.keptLines, 3);
    EXPECT_EQ(c.droppedLines, 3);
    EXPECT_EQ(c.endRecords, 1);
    EXPECT_TRUE(c.badChecksums.empty());
    EXPECT_EQ(c.lowAddress, 0x0040);
    // Last byte of the kept record, not its start: 0x2E70 + 15.
    EXPECT_EQ(c.highAddress, 0x2E7F);
    EXPECT_TRUE(c.unterminatedTail);
    // Counted per kept line: 44 characters with the line feed take two writes, the 12 of the end
    // record one.
    EXPECT_EQ(c.writes, 2 + 2 + 1);
    EXPECT_EQ(c.bytes, 44u + 44u + 12u);

    const cli::FirmwareCheck none = cli::CheckFirmwareText(cli_test::kEndRecord);
    // The end record's own address field, 0000, must not pass for a data address.
    EXPECT_FALSE(none.lowAddress);
    EXPECT_FALSE(none.unterminatedTail);
}

TEST(CliProgressLine, DurationsRoundUpToWholeSeconds) {
    // Rounding comes before the split into minutes, so 59999 ms carries to 1:00; a negative time
    // shows as zero.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0:00"},     {1, "0:01"},     {1000, "0:01"}, {1001, "0:02"},
        {59999, "1:00"}, {61000, "1:01"}, {-5, "0:00"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(cli::FormatDuration(ms), text) << ms;
}

TEST(CliProgressLine, FitsAnyWidthAndKeepsItsFiguresWhenItCan) {
    cli::ProgressFigures f;
    f.status = "Downloading firmware <A_VERY_LONG_COMMAND_SET_NAME_V1.C1F> ......";
    f.sending = true;
    f.percent = 42;
    f.linesSent = 420;
    f.lineCount = 1000;
    f.leftMs = 65000;
    for (int width = 1; width <= 160; ++width) {
        const std::string line = cli::FormatTerminalLine(f, width);
        // One column stays free, so width 1 leaves an empty line.
        EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(0, width - 1))) << width;
        if (width >= 60) {
            EXPECT_NE(line.find(" 42%  420/1000 lines  1:05 left"), std::string::npos) << width;
        }
    }
    // 42% of 20 cells is 8.4, drawn as 8.
    EXPECT_EQ(cli::FormatTerminalLine(f, 200),
              f.status + " [########............]  42%  420/1000 lines  1:05 left");
    f.sending = false;
    f.status = "Erasing flash ROM ...";
    EXPECT_EQ(cli::FormatRecordLine(f), "Erasing flash ROM ... 42%  1:05 left");
}

}  // namespace
