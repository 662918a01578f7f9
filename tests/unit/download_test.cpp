// Whole downloads on the fakes: the wire record with its virtual times, and
// what the window shows, from the press to the completion message.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "tests/unit/support/download_fixture.h"

namespace download_test {
namespace {

struct WholeCase {
    const char* name;
    int lines;
    std::uint64_t writeCostMs;  // how long each write blocks the thread
};

// Names the case in test listings.
void PrintTo(const WholeCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeDownloadTest : public DownloadFixture,
                          public ::testing::WithParamInterface<WholeCase> {};

// Pause before line p+1 once line p (counted from 1) has gone out.
std::uint64_t PauseAfterLine(int p) {
    return p % 8 == 0 ? 120 : 30;
}

TEST_P(WholeDownloadTest, SendsEveryLineInPiecesWithItsPauses) {
    const WholeCase& c = GetParam();
    const std::vector<std::string> lines = KeptLines(c.lines);
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(lines)));
    comm.writeCostMs = c.writeCostMs;

    std::uint64_t completedAt = 0;
    window.onMessage = [&](const fw::ShownMessage&) { completedAt = clock.now; };
    Press();
    EXPECT_TRUE(dlg.m_bDownloading);
    EXPECT_TRUE(window.RunUntilIdle());

    // The window, step by step.
    std::vector<std::string> log = StartLog();
    Append(log, EraseLog(c.lines));
    Append(log, SendLog(c.lines));
    Append(log, EndLog(MessageText(MSG_COMPLETED)));
    EXPECT_EQ(window.log.events, log);
    EXPECT_EQ(window.download.GetWindowText(), "Start downloading");
    EXPECT_FALSE(window.status.IsWindowVisible());
    EXPECT_FALSE(window.progress.IsWindowVisible());
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_EQ(dlg.m_nLineCount, c.lines);
    EXPECT_EQ(dlg.m_nLineIndex, c.lines);
    // Every tick went on to the default processing.
    EXPECT_EQ(window.defaultCalls, 100 + c.lines);

    // The wire: entry command, unlock text, then the lines in pieces of 30.
    ExpectEntryAndUnlock();
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::size_t> lastPieceOfLine;
    for (const auto& line : lines) {
        Append(pieces, Pieces(line));
        lastPieceOfLine.push_back(pieces.size() + 1);  // index among all writes
    }
    EXPECT_EQ(LineWrites(), pieces);
    EXPECT_TRUE(EveryWriteInOwnCycle());

    // Pauses on the virtual clock, from the end of one write to the start of
    // the next: a slow write never shortens them.
    const std::vector<TimedWrite> writes = Writes();
    ASSERT_EQ(writes.size(), pieces.size() + 2);
    const auto gap = [&](std::size_t from, std::size_t to) {
        return writes[to].time - c.writeCostMs - writes[from].time;
    };
    EXPECT_EQ(gap(0, 1), 10u) << "entry command to unlock text";
    EXPECT_EQ(gap(1, 2), 100u * 10 + 50) << "erase wait, then the first line";
    for (int p = 1; p < c.lines; ++p) {
        const std::size_t last = lastPieceOfLine[static_cast<std::size_t>(p - 1)];
        EXPECT_EQ(gap(last, last + 1), PauseAfterLine(p)) << "after line " << p;
    }
    // The completion comes in the tick of the last line.
    EXPECT_EQ(completedAt, writes.back().time);
    // The pieces of one line follow each other with no pause.
    for (std::size_t i = 3; i < writes.size(); ++i) {
        const bool startsLine = std::find(lastPieceOfLine.begin(), lastPieceOfLine.end(), i - 1) !=
                                lastPieceOfLine.end();
        if (!startsLine) {
            EXPECT_EQ(gap(i - 1, i), 0u) << "write " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, WholeDownloadTest,
                         ::testing::Values(WholeCase{"TwentyLines", 20, 0},
                                           WholeCase{"TwentyLinesSlowPort", 20, 7},
                                           WholeCase{"OneDataLineAndTheEnd", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
    int length;
    std::vector<std::size_t> pieces;
};

// Names the case in test listings.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.length;
}

class LineLengthTest : public DownloadFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LineLengthTest, GoesOutInWritesOfThirtyAndTheRest) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(2))));
    Press();
    // Lines the loader never keeps, put into the table during the erase wait.
    const std::string line = LineOfLength(GetParam().length);
    dlg.m_strLines[0] = line;
    dlg.m_nLineCount = 1;
    window.RunUntilIdle();

    std::vector<std::size_t> sizes;
    std::string sent;
    for (const auto& piece : LineWrites()) {
        sizes.push_back(piece.size());
        sent.append(piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, GetParam().pieces);
    EXPECT_EQ(sent, line);
    EXPECT_EQ(window.MessageTexts(), std::vector<CString>{MessageText(MSG_COMPLETED)});
}

INSTANTIATE_TEST_SUITE_P(Tables, LineLengthTest,
                         ::testing::Values(LengthCase{1, {1}}, LengthCase{30, {30}},
                                           LengthCase{31, {30, 1}}, LengthCase{59, {30, 29}},
                                           LengthCase{60, {30, 30}}),
                         [](const auto& info) { return std::to_string(info.param.length); });

using DownloadTest = DownloadFixture;

TEST_F(DownloadTest, EraseWaitEndsOnTheHundredthTick) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(3))));
    Press();
    EXPECT_EQ(window.progress.Pos(), 1);

    window.Advance(99 * 10);
    EXPECT_TRUE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
    EXPECT_EQ(window.status.GetWindowText(), "Erasing flash ROM ...");
    EXPECT_EQ(window.progress.Pos(), 100);
    EXPECT_EQ(window.progress.Upper(), 100);
    EXPECT_EQ(window.log.Count("progress: STEPIT"), 1u + 99);

    window.Advance(10);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_EQ(window.TimerInterval(TIMER_SEND), 50u);
    EXPECT_EQ(window.status.GetWindowText(), "Downloading firmware <USA_V1.C1F> ......");
    EXPECT_EQ(window.progress.Pos(), 1);
    EXPECT_EQ(window.progress.Upper(), 3);
    EXPECT_EQ(dlg.m_nEraseTicks, 0);
    EXPECT_EQ(comm.WriteChunks().size(), 2u);
}

// An empty entry is passed over: nothing written, no step, and the send
// timer keeps the interval it had.
TEST_F(DownloadTest, EmptyEntriesArePassedOver) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(10))));
    Press();
    dlg.m_strLines[7].clear();  // position 8: no long pause follows it
    dlg.m_strLines[9].clear();  // the last entry
    window.RunUntilIdle();

    std::vector<std::vector<std::uint8_t>> pieces;
    for (int i = 0; i < 10; ++i) Append(pieces, Pieces(dlg.m_strLines[i]));
    EXPECT_EQ(LineWrites(), pieces);

    std::vector<std::string> log = StartLog();
    Append(log, EraseLog(10));
    Append(log, SendLog(7));
    Append(log, {"SetTimer 2 30", "progress: STEPIT"});  // line 9
    Append(log, EndLog(MessageText(MSG_COMPLETED)));
    EXPECT_EQ(window.log.events, log);

    // Line 9 follows line 7 after two ticks of 30 ms.
    const std::vector<TimedWrite> writes = Writes();
    const std::size_t lastOfLine7 = 2 + 7 * 2 - 1;
    EXPECT_EQ(writes[lastOfLine7 + 1].time - writes[lastOfLine7].time, 60u);
    // The completion comes one further tick after line 9.
    EXPECT_EQ(dlg.m_nLineIndex, 10);
}

TEST_F(DownloadTest, NextPressAfterCompletionLoadsAgainAndStartsOver) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(2))));
    Press();
    window.RunUntilIdle();
    EXPECT_EQ(window.download.GetWindowText(), "Start downloading");

    const std::vector<std::string> lines = KeptLines(3);
    WriteFile(FileWith(lines));
    comm.events.clear();
    window.log.Clear();
    Press();
    window.RunUntilIdle();

    ExpectEntryAndUnlock();
    std::vector<std::vector<std::uint8_t>> pieces;
    for (const auto& line : lines) Append(pieces, Pieces(line));
    EXPECT_EQ(LineWrites(), pieces);
    std::vector<std::string> log = StartLog();
    Append(log, EraseLog(3));
    Append(log, SendLog(3));
    Append(log, EndLog(MessageText(MSG_COMPLETED)));
    EXPECT_EQ(window.log.events, log);
}

}  // namespace
}  // namespace download_test
