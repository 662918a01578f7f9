// Loading a command-set file from the working directory into the line table.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "cmdset/firmware_file.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

// The Intel HEX end record. Its type byte 01 and checksum FF add up to 0x100, whose low byte is
// zero as the format requires.
const char kEof[] = ":00000001FF\n";
const CString kSizeMessage = MessageText(MSG_FILE_SIZE);
// The file name is part of the text, so this matches only loads of ENDS.C1F.
const CString kNothingMessage = MessageText(MSG_NO_FIRMWARE_LINES, "ENDS.C1F");

// A data record of one byte at `address`.
CString Data(unsigned address, unsigned value = 0xAA) {
    // The checksum is the two's complement of the sum of the count, both address bytes, the type
    // (zero) and the value. For address 0x2E7F and value 0xAA the sum is 0x158, and 0x100 - 0x58
    // gives A8: ":012E7F00AAA8". The outer mask turns 0x100 into 00 when the low byte of the sum
    // is zero.
    char line[32];
    const unsigned sum = 1 + ((address >> 8) & 0xFF) + (address & 0xFF) + (value & 0xFF);
    std::snprintf(line, sizeof line, ":01%04X00%02X%02X\n", address & 0xFFFF, value & 0xFF,
                  (0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

// The same line as it stands in a file with CR LF line ends.
CString WithCrLf(const CString& line) {
    // Drops the last character whatever it is, so the line passed in must end in a line feed.
    return line.substr(0, line.size() - 1) + "\r\n";
}

// A file of exactly `size` bytes whose last lines are a data record and the
// end-of-file record, the rest one long unwanted line.
CString FileOfSize(std::size_t size) {
    // The tail is 14 + 12 = 26 bytes and needs a line feed before it, so sizes under 27 give only
    // filler. A size of 100 gives 73 X characters, the line feed and the tail.
    const CString tail = Data(0x0000) + kEof;
    if (size < tail.size() + 1) return CString(size, 'X');
    return CString(size - tail.size() - 1, 'X') + "\n" + tail;
}

class LoaderTest : public fake::DialogFixture {
protected:
    // SetUp runs after the members are constructed, so folder is already in place when the current
    // directory is read.
    void SetUp() override { dlg.m_strDirectory = cmdset_test::WorkingFolder::Current(); }

    bool Load(const CString& name, const CString& bytes) {
        folder.Write(name, bytes);
        return dlg.LoadFirmwareFile(name);
    }
    // Takes only the first m_nLineCount entries, because the slots above may still hold lines of
    // an earlier load.
    std::vector<CString> Lines() const {
        return std::vector<CString>(dlg.m_strLines, dlg.m_strLines + dlg.m_nLineCount);
    }

    cmdset_test::WorkingFolder folder;
};

TEST_F(LoaderTest, AddressRecordsAreDroppedAndDataJudgedBySixteenBitAddress) {
    // The bound lies between 0x2E7F, which is kept, and 0x2E80, which is dropped. The records of
    // type 04 and 02 don't shift it: Data(0x0010) after an upper address of 1 would lie at
    // 0x10010, yet it is kept as 0x0010.
    const CString file = CString(":020000040000FA\n") + Data(0x0000) + Data(0x2E80) +
                         ":020000040001F9\n" + Data(0x0010) + Data(0x3000) + ":020000021000EC\n" +
                         Data(0x2E7F) + kEof;
    ASSERT_TRUE(Load("SEG_1.C1F", file));
    EXPECT_EQ(Lines(), (std::vector<CString>{Data(0x0000), Data(0x0010), Data(0x2E7F), kEof}));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(LoaderTest, TextModeInputEndsAndLineEnds) {
    const CString d0 = Data(0x0000), d1 = Data(0x0001);
    // A line counts only once its line feed has been read, so whatever precedes 0xFF, Ctrl-Z or
    // the end of the file on an unfinished line is lost, even a complete end record. Just the CR
    // directly before a line feed is removed: "\r\r\n" becomes "\r\n". The NUL row passes the
    // length 11 because a plain literal would be cut at the NUL.
    const struct {
        const char* what;
        CString bytes;
        std::vector<CString> lines;
    } cases[] = {
        {"0xFF mid-file", d0 + ":01000100\xFF" + d1 + kEof, {d0}},
        {"0xFF right after a line feed", d0 + "\xFF" + kEof, {d0}},
        {"Ctrl-Z mid-file", d0 + ":0100\x1A" + d1 + kEof, {d0}},
        {"Ctrl-Z first", "\x1A" + d0 + kEof, {}},
        {"no final line feed", d0 + ":00000001FF", {d0}},
        {"no line feed at all", ":00000001FF", {}},
        {"CR LF line ends", WithCrLf(d0) + WithCrLf(kEof), {d0, kEof}},
        {"a CR not before LF stays", d0 + ":00000001FF\r\r\n", {d0, ":00000001FF\r\n"}},
        {"CR before Ctrl-Z", d0 + "\r\x1A\n", {d0}},
        {"NUL reaches the line", d0 + CString(":00000001\0\n", 11),
         {d0, CString(":00000001\0\n", 11)}},
        {"short and empty lines are dropped", "\n\n:0\n:00000\n" + d0, {d0}},
    };
    // Input that ends before its first data record leaves nothing to write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.messages.clear();
        // When no data record survives, the load fails with a message, so there is no new table to
        // compare.
        if (c.lines.empty() || c.lines == std::vector<CString>{kEof}) {
            EXPECT_FALSE(Load("ENDS.C1F", c.bytes));
            EXPECT_EQ(window.MessageTexts(), std::vector<CString>{kNothingMessage});
            continue;
        }
        ASSERT_TRUE(Load("ENDS.C1F", c.bytes));
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_TRUE(window.messages.empty());
    }
}

TEST_F(LoaderTest, LargestAcceptedFileIsReadToItsLastByte) {
    // One byte below the limit is the largest size accepted; the limit itself is refused in the
    // failed-load test. The records worth keeping sit at the very end, so a read that stopped
    // early would lose them.
    ASSERT_TRUE(Load("BIG.C1F", FileOfSize(FILE_SIZE_LIMIT - 1)));
    EXPECT_EQ(Lines(), (std::vector<CString>{Data(0x0000), kEof}));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(LoaderTest, TwelveHundredLinesFillTheTable) {
    CString file;
    // There is no end record here, so each slot is taken by a data line, and the address in the
    // last one shows that it came from the last line of the file.
    for (int i = 0; i < MAX_FIRMWARE_LINES; ++i) file += Data(static_cast<unsigned>(i));
    ASSERT_TRUE(Load("FULL.C1F", file));
    EXPECT_EQ(dlg.m_nLineCount, MAX_FIRMWARE_LINES);
    EXPECT_EQ(dlg.m_strLines[MAX_FIRMWARE_LINES - 1], Data(MAX_FIRMWARE_LINES - 1));
}

TEST_F(LoaderTest, ReloadKeepsStaleEntriesAboveTheNewCount) {
    CString first, second;
    // The values 0x11 and 0x22 show which load an entry came from. After the second load entries 0
    // to 9 are new and 10 to 39 are old, so code that reads the table must stop at m_nLineCount.
    for (unsigned i = 0; i < 40; ++i) first += Data(i, 0x11);
    for (unsigned i = 0; i < 10; ++i) second += Data(i, 0x22);
    ASSERT_TRUE(Load("FIRST.C1F", first));
    ASSERT_TRUE(Load("SECOND.C1F", second));
    EXPECT_EQ(dlg.m_nLineCount, 10);
    for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(dlg.m_strLines[i], Data(i, 0x22));
    for (unsigned i = 10; i < 40; ++i) EXPECT_EQ(dlg.m_strLines[i], Data(i, 0x11));
}

TEST_F(LoaderTest, FailedLoadShowsItsMessageAndLeavesTheTable) {
    CString tooMany;
    // The loop uses <= and so makes one line more than the table can hold. The lines carry no
    // checksum but are long enough to be kept, and so to count.
    for (int i = 0; i <= MAX_FIRMWARE_LINES; ++i) tooMany += ":00000001\n";
    // Each make function creates its file or folder just before its own load. A folder with the
    // right name gives the same message as a file that isn't there.
    const struct {
        const char* what;
        CString name;
        std::function<void(const cmdset_test::WorkingFolder&)> make;
        CString message;
    } cases[] = {
        {"missing", "GONE.C1F", [](const auto&) {}, MessageText(MSG_FILE_MISSING, "GONE.C1F")},
        {"a folder of that name", "OLD_SET.C1F", [](const auto& f) { f.MakeFolder("OLD_SET.C1F"); },
         MessageText(MSG_FILE_MISSING, "OLD_SET.C1F")},
        {"empty", "EMPTY.C1F", [](const auto& f) { f.Write("EMPTY.C1F", ""); }, kSizeMessage},
        {"65536 bytes", "HUGE.C1F",
         [](const auto& f) { f.Write("HUGE.C1F", FileOfSize(FILE_SIZE_LIMIT)); }, kSizeMessage},
        {"1201 kept lines", "MANY.C1F", [&](const auto& f) { f.Write("MANY.C1F", tooMany); },
         MessageText(MSG_TOO_MANY_LINES)},
    };
    CString good;
    for (unsigned i = 0; i < 5; ++i) good += Data(i);
    ASSERT_TRUE(Load("GOOD.C1F", good + kEof));
    // Copies the whole array and not just the six lines in use, so a failed load that wrote into
    // the spare slots would be noticed too.
    const std::vector<CString> before(dlg.m_strLines, dlg.m_strLines + MAX_FIRMWARE_LINES);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.messages.clear();
        c.make(folder);
        EXPECT_FALSE(dlg.LoadFirmwareFile(c.name));
        EXPECT_EQ(window.MessageTexts(), std::vector<CString>{c.message});
        // Five data lines and the end record of GOOD.C1F: a failed load leaves the old count as
        // well as the old lines.
        EXPECT_EQ(dlg.m_nLineCount, 6);
        EXPECT_EQ(std::vector<CString>(dlg.m_strLines, dlg.m_strLines + MAX_FIRMWARE_LINES),
                  before);
    }
}

// The root of a drive already ends in a separator; the path then holds two.
TEST_F(LoaderTest, DirectoryEndingInSeparatorStillOpens) {
    dlg.m_strDirectory += fw::kPathSeparator;
    ASSERT_TRUE(Load("ROOT.C1F", Data(0x0000) + kEof));
    EXPECT_EQ(Lines(), (std::vector<CString>{Data(0x0000), kEof}));
}

}  // namespace
