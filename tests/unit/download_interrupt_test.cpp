// Downloads that end early or do not start: Stop, link errors, failed
// loads, stray timer ids and a press with no command set selected.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/unit/support/download_fixture.h"

namespace download_test {
namespace {

constexpr int kLines = 20;

struct StopCase {
    const char* name;
    std::uint64_t pressAfterMs;  // from the start press
    int linesSent;
};

// Names the case in test listings.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopTest : public DownloadFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, KillsBothTimersAndWritesNothingMore) {
    const std::vector<std::string> lines = KeptLines(kLines);
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(lines)));
    Press();
    window.Advance(GetParam().pressAfterMs);
    window.log.Clear();

    Press();
    EXPECT_EQ(window.log.events, StopLog());
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
    EXPECT_FALSE(window.status.IsWindowVisible());
    EXPECT_FALSE(window.progress.IsWindowVisible());

    window.log.Clear();
    window.Advance(10000);
    EXPECT_TRUE(window.log.events.empty());

    // Only whole lines went out, and nothing after the press.
    ExpectEntryAndUnlock();
    std::vector<std::vector<std::uint8_t>> pieces;
    for (int i = 0; i < GetParam().linesSent; ++i)
        Append(pieces, Pieces(lines[static_cast<std::size_t>(i)]));
    EXPECT_EQ(LineWrites(), pieces);
    EXPECT_TRUE(EveryWriteInOwnCycle());
}

INSTANTIATE_TEST_SUITE_P(Tables, StopTest,
                         ::testing::Values(StopCase{"DuringEraseWait", 500, 0},
                                           StopCase{"OnLastEraseTick", 990, 0},
                                           StopCase{"BeforeFirstLine", 1000, 0},
                                           StopCase{"AfterFiveLines", 1000 + 50 + 4 * 30, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
    const char* name;
    int failingOpen;   // of the press's opens, counted from 1 (0: none)
    int failingWrite;  // of the press's writes, counted from 1 (0: none)
    MessageId message;
    bool entryWritten;
};

// Names the case in test listings.
void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureTest : public DownloadFixture,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, StaysIdleWithTheLinkMessage) {
    const StartFailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(3))));
    if (c.failingOpen) comm.failOpenAt = comm.opens + c.failingOpen;
    if (c.failingWrite) comm.failWriteAt = comm.writes + c.failingWrite;

    Press();
    // No data exchange back into the controls, nothing shown.
    std::vector<std::string> log;
    if (c.entryWritten) log.push_back("Sleep 10");
    log.push_back("MessageBox " + MessageText(c.message));
    EXPECT_EQ(window.log.events, log);

    EXPECT_EQ(comm.WriteChunks().size(), c.entryWritten ? 1u : 0u);
    if (c.entryWritten) {
        EXPECT_EQ(comm.WriteChunks()[0], kEntryBytes);
    }
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_EQ(window.download.GetWindowText(), "Start Download");
    EXPECT_FALSE(window.status.IsWindowVisible());
    EXPECT_FALSE(window.progress.IsWindowVisible());
    EXPECT_EQ(comm.openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StartFailureTest,
    ::testing::Values(StartFailureCase{"EntryOpen", 1, 0, MSG_OPEN_FAILED, false},
                      StartFailureCase{"EntryWrite", 0, 1, MSG_WRITE_FAILED, false},
                      StartFailureCase{"UnlockOpen", 2, 0, MSG_OPEN_FAILED, true},
                      StartFailureCase{"UnlockWrite", 0, 2, MSG_WRITE_FAILED, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineFailureCase {
    const char* name;
    int line;  // counted from 1; its second piece fails
    bool openFails;
    MessageId message;
};

// Names the case in test listings.
void PrintTo(const LineFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LineFailureTest : public DownloadFixture,
                        public ::testing::WithParamInterface<LineFailureCase> {};

TEST_P(LineFailureTest, EndsTheDownloadAtThatPiece) {
    const LineFailureCase& c = GetParam();
    const std::vector<std::string> lines = KeptLines(kLines);
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(lines)));
    // Every data record goes in two pieces; the press writes two buffers first.
    const int failing = 2 + 2 * (c.line - 1) + 2;
    if (c.openFails)
        comm.failOpenAt = comm.opens + failing;
    else
        comm.failWriteAt = comm.writes + failing;

    Press();
    window.RunUntilIdle();

    std::vector<std::vector<std::uint8_t>> pieces;
    for (int i = 0; i < c.line - 1; ++i) Append(pieces, Pieces(lines[static_cast<std::size_t>(i)]));
    pieces.push_back(Pieces(lines[static_cast<std::size_t>(c.line - 1)])[0]);
    EXPECT_EQ(LineWrites(), pieces);
    EXPECT_EQ(dlg.m_nLineIndex, c.line);

    std::vector<std::string> log = StartLog();
    Append(log, EraseLog(kLines));
    Append(log, SendLog(c.line - 1));
    Append(log, EndLog(MessageText(c.message)));
    EXPECT_EQ(window.log.events, log);
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
    EXPECT_EQ(comm.openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LineFailureTest,
    ::testing::Values(LineFailureCase{"FirstLineWrite", 1, false, MSG_WRITE_FAILED},
                      LineFailureCase{"ThirdLineOpen", 3, true, MSG_OPEN_FAILED},
                      LineFailureCase{"EighthLineWrite", 8, false, MSG_WRITE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

using InterruptTest = DownloadFixture;

class FailedLoadTest : public DownloadFixture, public ::testing::WithParamInterface<bool> {};

// The loader's message first. Idle, nothing goes to the display; a download
// under way stops as it would after a press whose load succeeds.
TEST_P(FailedLoadTest, ShowsTheLoaderMessageAndAPressDuringADownloadStillStops) {
    const bool duringDownload = GetParam();
    const std::vector<std::string> lines = KeptLines(kLines);
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(lines)));
    if (duringDownload) {
        Press();
        window.Advance(1000 + 50 + 2 * 30);  // three lines out
    }
    RemoveFile();
    window.log.Clear();
    const auto events = comm.events.size();
    const CString caption = window.download.GetWindowText();

    Press();
    std::vector<std::string> log = {"MessageBox " + MessageText(MSG_FILE_MISSING, kFileName)};
    if (duringDownload) Append(log, StopLog());
    EXPECT_EQ(window.log.events, log);
    EXPECT_EQ(comm.events.size(), events);
    EXPECT_EQ(window.download.GetWindowText(), duringDownload ? "Start downloading" : caption);
    EXPECT_FALSE(dlg.m_bDownloading);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
    EXPECT_FALSE(window.status.IsWindowVisible());

    window.RunUntilIdle();
    EXPECT_EQ(comm.events.size(), events);
    if (duringDownload) {
        std::vector<std::vector<std::uint8_t>> pieces;
        for (int i = 0; i < 3; ++i) Append(pieces, Pieces(lines[static_cast<std::size_t>(i)]));
        EXPECT_EQ(LineWrites(), pieces);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FailedLoadTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "WhileSending" : "WhileIdle");
                         });

// A file that would erase the display and write nothing into it is refused
// at the load: nothing is sent, and the table keeps what it had.
TEST_F(InterruptTest, FileWithNoDataRecordIsRefusedBeforeAnythingIsSent) {
    const std::vector<std::string> good = KeptLines(5);
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(good)));
    Press();
    window.RunUntilIdle();
    const std::string data = DataRecord(0x0100);
    std::string crOnly = data + kEndRecord;
    for (char& c : crOnly)
        if (c == '\n') c = '\r';
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"random bytes", std::string("\x93\x04zq\x7f\x01 \x88<>\x10", 11)},
        {"CR-only line ends", crOnly},
        {"Ctrl-Z before the first record", "\x1A" + data + kEndRecord},
        {"0xFF before the first record", "\xFF" + data + kEndRecord},
        {"the end record alone", kEndRecord},
        {"data at and above the limit only", DataRecord(0x2E80) + DataRecord(0x3000) + kEndRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(c.bytes);
        comm.events.clear();
        window.log.Clear();
        Press();
        EXPECT_EQ(window.log.events,
                  std::vector<std::string>{"MessageBox " +
                                           MessageText(MSG_NO_FIRMWARE_LINES, kFileName)});
        EXPECT_TRUE(comm.events.empty());
        EXPECT_FALSE(dlg.m_bDownloading);
        EXPECT_EQ(dlg.m_nLineCount, 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(dlg.m_strLines[i], good[static_cast<std::size_t>(i)]);
    }
}

class ExitTest : public DownloadFixture, public ::testing::WithParamInterface<std::uint64_t> {};

// Exit ends a download at once. A nested message loop that is still running
// (a message box, the About box) may deliver a tick that was due: it must
// find both timers gone and nothing to write with.
TEST_P(ExitTest, TicksAfterExitWriteNothingAndShowNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    Press();
    window.Advance(GetParam());
    const std::size_t events = comm.events.size();

    window.Click(IDCANCEL);
    EXPECT_EQ(window.EndCode(), IDCANCEL);
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
    // Each late tick still goes on to the default handling, as every tick does.
    const int defaults = window.defaultCalls;
    window.Send(fw::kMsgTimer, TIMER_ERASE);
    window.Send(fw::kMsgTimer, TIMER_SEND);
    EXPECT_EQ(window.defaultCalls, defaults + 2);
    window.Advance(5000);

    EXPECT_EQ(comm.events.size(), events);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(window.TimerRunning(TIMER_ERASE));
    EXPECT_FALSE(window.TimerRunning(TIMER_SEND));
}

INSTANTIATE_TEST_SUITE_P(Tables, ExitTest, ::testing::Values(500u, 1000u + 50 + 2 * 30),
                         [](const auto& info) {
                             return std::string(info.param < 1000 ? "InEraseWait" : "WhileSending");
                         });

TEST_F(InterruptTest, OtherTimerIdsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(kLines))));
    Press();
    window.Advance(1000 + 50 + 30);  // sending, two lines out
    window.log.Clear();
    const auto events = comm.events.size();
    const int lineIndex = dlg.m_nLineIndex;
    const int eraseTicks = dlg.m_nEraseTicks;

    for (const std::uintptr_t id : {std::uintptr_t{0}, std::uintptr_t{3}, std::uintptr_t{0x7FFF}}) {
        const int defaults = window.defaultCalls;
        window.Send(fw::kMsgTimer, id);
        EXPECT_EQ(window.defaultCalls, defaults + 1) << id;
    }
    EXPECT_TRUE(window.log.events.empty());
    EXPECT_EQ(comm.events.size(), events);
    EXPECT_EQ(dlg.m_nLineIndex, lineIndex);
    EXPECT_EQ(dlg.m_nEraseTicks, eraseTicks);
    EXPECT_TRUE(dlg.m_bDownloading);
    EXPECT_EQ(window.TimerInterval(TIMER_SEND), 30u);
}

struct SelectionCase {
    const char* name;
    int row;
    bool duringDownload;
};

// Names the case in test listings.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class NoSelectionTest : public DownloadFixture,
                        public ::testing::WithParamInterface<SelectionCase> {};

// No row, or a row past the list: there is no file to load, so the press
// does nothing at all, and a running download keeps its own command set.
TEST_P(NoSelectionTest, PressDoesNothing) {
    const SelectionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(FileWith(KeptLines(3))));
    if (c.duringDownload) {
        Press();
        window.Advance(500);
    }
    const auto events = comm.events.size();
    const CString port = dlg.m_strPort;
    window.log.Clear();

    window.commandSet.Pick(c.row);
    window.port.Type("COM9");
    Press();
    EXPECT_TRUE(window.log.events.empty());
    EXPECT_EQ(comm.events.size(), events);
    EXPECT_EQ(dlg.m_bDownloading, c.duringDownload);
    EXPECT_EQ(dlg.m_nCommandSet, 0);
    EXPECT_EQ(dlg.m_strPort, port);

    if (c.duringDownload) {
        window.RunUntilIdle();
        EXPECT_EQ(window.log.Count("status: text Downloading firmware <USA_V1.C1F> ......"), 1u);
        EXPECT_EQ(window.messages.back().text, MessageText(MSG_COMPLETED));
        EXPECT_TRUE(EveryWriteInOwnCycle());
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, NoSelectionTest,
                         ::testing::Values(SelectionCase{"NoRow", -1, false},
                                           SelectionCase{"PastList", 1, false},
                                           SelectionCase{"PastTable", MAX_COMMAND_SETS, false},
                                           SelectionCase{"NoRowWhileErasing", -1, true},
                                           SelectionCase{"PastListWhileErasing", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace download_test
