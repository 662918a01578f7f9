// The pieces of flashlyn-cli's reports: the findings of --check, the
// progress line, the lines added to the messages, and names shown escaped.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/messages.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/drive/pinned_files.h"
#include "cli/report/download_report.h"
#include "cli/term/progress_view.h"
#include "cmdset/read_file.h"
#include "framework/services.h"
#include "tests/fakes/memory_files.h"
#include "tests/unit/support/records.h"

namespace {

// Calls the report helpers directly with fixed values and compares the exact text they return, so
// a changed space or rounding fails here without a whole program run. The progress, message and
// download tests keep no state between calls, and each expectation stands on its own. The
// pinned-file test at the end is the exception: it reads through a wrapper over files held in
// memory, and its steps depend on their order, because a read uses up the pin.
TEST(CliProgressLine, DurationsRoundUpToWholeSeconds) {
    // A started second counts as a whole one: 1001 ms gives 0:02, and 59999 ms becomes 60 s and
    // carries into the minutes as 1:00. A negative time left shows as zero.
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
    // The last column always stays free, so width 1 must give an empty line. From width 60 on, the
    // 31 characters of figures must survive whatever else is shortened.
    for (int width = 1; width <= 160; ++width) {
        const std::string line = cli::FormatTerminalLine(f, width);
        EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(0, width - 1))) << width;
        if (width >= 60) {
            EXPECT_NE(line.find(" 42%  420/1000 lines  1:05 left"), std::string::npos) << width;
        }
    }
    // With room for everything the bar has 20 cells, and 42% of 20 is 8.4, so 8 are filled. At
    // width 50 it shrinks to 8 cells, where 3.36 gives 3.
    EXPECT_EQ(cli::FormatTerminalLine(f, 200),
              f.status + " [########............]  42%  420/1000 lines  1:05 left");
    // Where only a stub of the status would fit, the bar and figures stand alone.
    EXPECT_EQ(cli::FormatTerminalLine(f, 50), "[###.....]  42%  420/1000 lines  1:05 left");
    // The status alone is 65 characters and at most 61 fit, so it has to be cut, but its beginning
    // stays.
    EXPECT_EQ(cli::FormatTerminalLine(f, 62).rfind("Downloading ", 0), 0u)
        << cli::FormatTerminalLine(f, 62);
    // When no lines are being sent, the record line leaves out the line count, although linesSent
    // and lineCount are still set.
    f.sending = false;
    f.status = "Erasing flash ROM ...";
    EXPECT_EQ(cli::FormatRecordLine(f), "Erasing flash ROM ... 42%  1:05 left");
}

// --- the lines flashlyn-cli adds, and names shown escaped -----------------------------

TEST(CliPrintable, ControlCharactersAndBytesThatAreNoTextAreWrittenOut) {
    // Anything unsafe is escaped byte by byte, so C2 9B, valid UTF-8 for a control character,
    // comes out as two escapes. The explicit length 5 keeps the embedded NUL in the string, and
    // the split literals stop a hex escape from swallowing the digits or letters after it.
    const std::pair<std::string, std::string> cases[] = {
        {"USA_V1.C1F", "USA_V1.C1F"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"C:\\fw\\x", "C:\\fw\\x"},                                // backslashes stay
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 text stays
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"caf\xe9", "caf\\xe9"},  // Latin-1, no UTF-8
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},  // C1 CSI
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xe2\x80\xae"
         "cod.exe",
         "\\xe2\\x80\\xaecod.exe"},           // right-to-left override
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"cut \xe2\x82", "cut \\xe2\\x82"},   // a sequence cut short
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(cli::Printable(text), shown) << shown;
}

TEST(CliPrintable, MessagesKeepTheirOwnLinesAndEscapeTheFileName) {
    // The name holds a line feed of its own. Escaping line by line would take it for one of the
    // message's line breaks, so the name has to be found and escaped apart from the text around
    // it.
    const CString name = "A\n\x1b[2J_V1.C1F";
    EXPECT_EQ(cli::PrintableMessage(MSG_FILE_MISSING, MessageText(MSG_FILE_MISSING, name)),
              MessageText(MSG_FILE_MISSING, "A\\n\\x1b[2J_V1.C1F"));
    EXPECT_EQ(cli::PrintableMessage(MSG_WRITE_FAILED, MessageText(MSG_WRITE_FAILED)),
              MessageText(MSG_WRITE_FAILED));
    // Text of no known message: escaped line by line.
    EXPECT_EQ(cli::PrintableMessage(0, "one\x1b\ntwo\x07"), "one\\x1b\ntwo\\x07");
    // The raw name comes back, line feed included. A text that stops right after the opening
    // bracket, or a message that names no file, gives no name.
    EXPECT_EQ(FileNameInMessage(MSG_FILE_MISSING, MessageText(MSG_FILE_MISSING, name)), name);
    EXPECT_EQ(FileNameInMessage(MSG_FILE_MISSING, "The firmware file: <"), std::nullopt);
    EXPECT_EQ(FileNameInMessage(MSG_COMPLETED, MessageText(MSG_COMPLETED)), std::nullopt);
}

TEST(CliDownloadReport, FindingsOneLineEachAndAtMostTen) {
    std::vector<FileFinding> findings;
    for (int line = 1; line <= 12; ++line) findings.push_back({line, "wrong checksum"});
    findings.push_back({0, "no end-of-file record among the lines sent"});
    const std::vector<std::string> lines = cli::FormatFindings("X.C1F", findings);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "X.C1F line 1: wrong checksum");
    EXPECT_EQ(lines[1], "X.C1F line 2: wrong checksum");
    EXPECT_EQ(lines[9], "X.C1F line 10: wrong checksum");
    EXPECT_EQ(lines[10], "X.C1F: and 3 more");
    EXPECT_EQ(cli::FormatFindings("X.C1F", {{0, "no end-of-file record among the lines sent"}}),
              std::vector<std::string>{"X.C1F: no end-of-file record among the lines sent"});
    EXPECT_TRUE(cli::FormatFindings("X.C1F", {}).empty());
    // The program's name goes before each line, once.
    EXPECT_EQ(cli::ProgramLines({"X.C1F line 1: wrong checksum", "X.C1F: and 3 more"}),
              "flashlyn-cli: X.C1F line 1: wrong checksum\nflashlyn-cli: X.C1F: and 3 more\n");
}

TEST(CliDownloadReport, SummaryAndWriteFailureLines) {
    EXPECT_EQ(cli::FormatCompletion("DEMO_V1.C1F", 245, 10123, 14834, 0x1A2B3C4D),
              "completed DEMO_V1.C1F: 245 lines, 10123 bytes, 14.83 s, image CRC-32 1A2B3C4D");
    // 1005 ms rounds up to 1.01 s, and the CRC is padded with zeros to eight digits.
    EXPECT_EQ(cli::FormatCompletion("A.C1F", 1, 37, 1005, 0x0000ABCD),
              "completed A.C1F: 1 lines, 37 bytes, 1.01 s, image CRC-32 0000ABCD");
    EXPECT_EQ(cli::FormatWriteFailure("A.C1F", 3, 5, 4, "0120"),
              "A.C1F: the write failed at line 3 of 5, line 4 of the file, address 0120");
    EXPECT_EQ(cli::FormatSeconds(0), "0.00 s");
    EXPECT_EQ(cli::FormatSeconds(1994), "1.99 s");
    // Halves round up and carry: 1994 ms stays at 1.99 s, 1995 ms becomes 2.00 s.
    EXPECT_EQ(cli::FormatSeconds(1995), "2.00 s");
}

TEST(CliPinnedFiles, TheNextOpenOfThePinnedPathReadsThePinnedBytesOnce) {
    fake::MemoryFiles platform;
    platform.Write("A.C1F", "on disk\n");
    cli::PinnedFileApi files(platform);
    // ReadCommandSetFile is given no file source, so the wrapper has to be installed as the file
    // service for the reads below to pass through it.
    fw::ScopedServices services(nullptr, nullptr, &files);
    const CString path = platform.Path("A.C1F");
    std::vector<std::uint8_t> bytes;

    files.Pin(path, {'p', 'i', 'n'});
    // Another path is not pinned.
    EXPECT_EQ(ReadCommandSetFile(platform.Path("B.C1F"), bytes), FileRead::Missing);
    // The failed read of the other path has not used up the pin. This read does, so the next one
    // gets the bytes on disk.
    EXPECT_EQ(ReadCommandSetFile(path, bytes), FileRead::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "pin");
    EXPECT_EQ(ReadCommandSetFile(path, bytes), FileRead::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "on disk\n");
    // Unpin tells whether a pin was still waiting: false here, since the read took it, and true
    // below, where the pin is withdrawn unread and the disk is read again.
    EXPECT_FALSE(files.Unpin());
    files.Pin(path, {'x'});
    EXPECT_TRUE(files.Unpin());
    EXPECT_EQ(ReadCommandSetFile(path, bytes), FileRead::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "on disk\n");
}

}  // namespace
