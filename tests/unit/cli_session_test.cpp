// Whole runs of flashlyn-cli on the recording port, the virtual clock and
// command-set files in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/unit/support/cli_run_fixture.h"

namespace {

using fake::CommEvent;
using support::DownloadBytes;
using support::FileWith;
using support::KeptLines;
using support::MessageLine;

using CliSession = cli_test::CliRun;

// Follows the command line tool from its arguments to its exit status, through downloads, lists,
// checks, stops, progress, colour and errors. A test writes command sets into files, adjusts the
// port, the timers or the terminal flags, calls Run and compares out, err and the recorded port
// events. Messages and progress belong on standard error, while the summary, list and report
// belong on standard output, so the two are checked apart. Expected times are sums of fixed pauses
// on a virtual clock: 1060 ms before the first kept line, then 30 ms or, for a few, 120 ms after
// each data line.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each character of separators splits on its own, and empty parts are kept, so n separators give n
// + 1 parts: "a\n" becomes "a" and an empty part. The progress tests count on that extra part
// after the last line feed.
std::vector<std::string> SplitOn(const std::string& text, const std::string& separators) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (separators.find(c) != std::string::npos) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

TEST_F(CliSession, DownloadSendsEntryUnlockAndKeptLinesInOrder) {
    const std::vector<std::string> kept = KeptLines(20);
    files.Write("usa_v1.c1f", FileWith(kept));
    EXPECT_EQ(Run({"--quiet"}), cli::kExitCompleted);
    EXPECT_EQ(comm.Written(), DownloadBytes(kept));
    // The summary, also when quiet, with the name as on disk: 25 + 19 * 44 + 12
    // bytes in 1.81 s of virtual time.
    EXPECT_EQ(out,
              "flashlyn-cli: completed usa_v1.c1f: 20 lines, 873 bytes, 1.81 s, "
              "image CRC-32 89F4E4AB\n");
    EXPECT_EQ(err, MessageLine(MSG_COMPLETED));
    EXPECT_EQ(arms, 1);
    // The pacing ran on the timers: 10 + 1000 + 50 ms and the line pauses.
    EXPECT_EQ(clock.now, 1060u + 17 * 30 + 2 * 120);
    // The port link object went with the Exit: nothing stays open.
    EXPECT_EQ(comm.openHandles, 0);
}

// One run and what must come of it. port is optional and stays empty where the default port will
// do, args holds what comes before the --quiet that the test adds, and status is a plain number in
// the table, so a renumbered exit constant shows up here.
struct StatusCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    std::function<void(fake::FakeComm&)> port;
    int status;
    std::string err;  // what standard error begins with
};

// Port faults are placed by write number: 1 is the entry command, 2 the unlock text, 3 and 4 the
// first data line, so failWriteAt 4 breaks the second write of that line. err is matched only at
// its start, because advice or a list of sets may follow.
TEST_F(CliSession, EachOutcomeHasItsExitStatus) {
    const std::string one = FileWith(KeptLines(3));
    const StatusCase cases[] = {
        {"completed", {{"USA_V1.C1F", one}}, {}, {}, 0, MessageLine(MSG_COMPLETED)},
        {"no device",
         {{"USA_V1.C1F", one}},
         {},
         [](fake::FakeComm& c) { c.devices.clear(); },
         2,
         MessageLine(MSG_NO_INTERFACE)},
        {"no command set", {}, {}, {}, 3, MessageLine(MSG_NO_COMMAND_SET)},
        {"empty file", {{"USA_V1.C1F", ""}}, {}, {}, 4, MessageLine(MSG_FILE_SIZE)},
        {"port does not open",
         {{"USA_V1.C1F", one}},
         {"--port", "/dev/ttyS7"},
         {},
         5,
         MessageLine(MSG_OPEN_FAILED)},
        {"entry command fails",
         {{"USA_V1.C1F", one}},
         {},
         [](fake::FakeComm& c) { c.failWriteAt = 1; },
         6,
         MessageLine(MSG_WRITE_FAILED)},
        {"a line fails",
         {{"USA_V1.C1F", one}},
         {},
         [](fake::FakeComm& c) { c.failWriteAt = 4; },
         6,
         MessageLine(MSG_WRITE_FAILED)},
        {"which set is not said",
         {{"USA_V1.C1F", one}, {"EU_V1.C1F", one}},
         {},
         {},
         1,
         "flashlyn-cli: 2 command sets here; choose one with --set NAME:\n"},
        {"unknown set",
         {{"USA_V1.C1F", one}},
         {"--set", "EU"},
         {},
         3,
         "flashlyn-cli: no command set 'EU' here; there are:\n  USA  (USA_V1.C1F)\n"},
        {"shared display name",
         {{"USA_V1.C1F", one}, {"USA_V2.C1F", one}},
         {"--set", "usa"},
         {},
         1,
         "flashlyn-cli: 'usa' names several command sets; give the file name:\n"},
        {"bad option",
         {{"USA_V1.C1F", one}},
         {"--sett", "x"},
         {},
         1,
         "flashlyn-cli: unknown option '--sett'\nTry 'flashlyn-cli --help' for more.\n"},
        {"no such directory",
         {{"USA_V1.C1F", one}},
         {"--dir", "missing"},
         {},
         1,
         "flashlyn-cli: cannot work in 'missing': "},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the directory, so that no case finds the command sets of the one before it;
        // several outcomes depend on exactly how many sets there are.
        files = fake::MemoryFiles();
        for (const auto& [name, content] : c.files) files.Write(name, content);
        NewPort();
        if (c.port) c.port(comm);
        // Quiet: the message first, without the progress before it.
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        EXPECT_EQ(Run(args), c.status);
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    }
}

// The files hold 2, 3 and 4 kept lines, so the bytes written show which one was chosen. EU alone
// would not do as a name, since two files share it; their file names tell them apart.
TEST_F(CliSession, SetIsFoundByDisplayOrFileNameInAnyCase) {
    const std::vector<std::string> usa = KeptLines(2), eu1 = KeptLines(3), eu2 = KeptLines(4);
    files.Write("USA_V1.C1F", FileWith(usa));
    files.Write("EU_V1.C1F", FileWith(eu1));
    files.Write("EU_V2.C1F", FileWith(eu2));
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"usa", usa}, {"eu_v2.c1f", eu2}, {"Eu_V1.C1f", eu1}};
    for (const auto& [name, kept] : cases) {
        NewPort();
        EXPECT_EQ(Run({"--set", name, "--quiet"}), cli::kExitCompleted) << name;
        EXPECT_EQ(comm.Written(), DownloadBytes(kept)) << name;
    }
}

// Names that differ in case alone are two files on this file system: each
// row lists, checks and downloads its own, and the exact name picks it.
TEST_F(CliSession, NamesThatDifferInCaseAloneAreEachTheirOwnRow) {
    const std::vector<std::string> lower = KeptLines(3), upper = KeptLines(7);
    files.Write("a_1.c1f", FileWith(lower));
    files.Write("A_1.C1F", FileWith(upper));

    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    EXPECT_NE(out.find("a_1.c1f    3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("A_1.C1F    7\n"), std::string::npos) << out;

    const std::pair<std::string, std::vector<std::string>> cases[] = {{"a_1.c1f", lower},
                                                                      {"A_1.C1F", upper}};
    for (const auto& [name, kept] : cases) {
        NewPort();
        EXPECT_EQ(Run({"--check", name}), cli::kExitCompleted) << name;
        EXPECT_NE(out.find("kept lines     " + std::to_string(kept.size())), std::string::npos)
            << out;
        EXPECT_EQ(Run({"--set", name, "--quiet"}), cli::kExitCompleted) << name;
        EXPECT_EQ(comm.Written(), DownloadBytes(kept)) << name;
    }

    // A name that is neither asks for the exact one, and shows both.
    EXPECT_EQ(Run({"--set", "A_1.c1f", "--quiet"}), cli::kExitUsage);
    EXPECT_NE(err.find("(a_1.c1f)"), std::string::npos) << err;
    EXPECT_NE(err.find("(A_1.C1F)"), std::string::npos) << err;
}

TEST_F(CliSession, PortIsTypedAndTheFixedPathIsNotProbed) {
    const std::vector<std::string> kept = KeptLines(3);
    files.Write("USA_V1.C1F", FileWith(kept));
    comm.devices = {"/dev/ttyUSB3"};
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitCompleted);
    const std::vector<CString> opened = Opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), CString(kPoleDisplayInterfacePath)), 0);
    EXPECT_EQ(comm.Written(), DownloadBytes(kept));
    for (const CommEvent& e : comm.events)
        if (e.kind == CommEvent::Open) {
            EXPECT_EQ(e.name, "/dev/ttyUSB3");
        }
}

TEST_F(CliSession, CtrlCStopsLikeTheStopButtonAndNothingMoreIsWritten) {
    const std::vector<std::string> kept = KeptLines(40);
    files.Write("USA_V1.C1F", FileWith(kept));
    // In the erase wait, and while the lines go out; the platform's status for
    // the interrupt (SIGTERM here) is the exit status.
    const struct {
        std::uint64_t at;
        std::size_t lines;
        // 143 is 128 + 15, the usual way a shell reports SIGTERM. It takes the place of the
        // stopped status, while 0 leaves that status as it is.
        int platformStatus;
        int status;
    } cases[] = {
        {500, 0, 0, cli::kExitStopped}, {1200, 5, 0, cli::kExitStopped}, {1200, 5, 143, 143}};
    // Lines one to five go out between 1060 and 1180 ms, 30 ms apart, and the sixth would be due
    // at 1210. A stop at 1200 ms therefore leaves five lines sent, and one at 500 ms none, only
    // the entry command and the unlock text.
    for (const auto& [at, lines, platformStatus, status] : cases) {
        NewPort();
        timers.interruptsAtMs = {at};
        interruptStatus = platformStatus;
        EXPECT_EQ(Run({"--quiet"}), status) << at;
        EXPECT_EQ(err, MessageLine(MSG_STOPPED));
        const std::vector<std::string> sent(kept.begin(), kept.begin() + static_cast<long>(lines));
        EXPECT_EQ(comm.Written(), DownloadBytes(sent)) << at;
        // The clock must stand at the moment of the stop: the pause in progress is cut short and
        // not waited out.
        EXPECT_EQ(clock.now, at);
    }
}

TEST_F(CliSession, CtrlCWhoseReloadFailsStillStops) {
    // By 1100 ms two kept lines are out, sent at 1060 and 1090. The failed reload must not swallow
    // the stop: its message comes first, then the stopped message, and no third line is written.
    const std::vector<std::string> kept = KeptLines(12);
    files.Write("USA_V1.C1F", FileWith(kept));
    // The Stop press loads the file again first; with the file gone by then
    // the loader says so, and the download stops all the same.
    timers.interruptsAtMs = {1100};
    timers.beforeInterrupt = [&] { files.Remove("USA_V1.C1F"); };
    EXPECT_EQ(Run({"--quiet"}), cli::kExitStopped);
    EXPECT_EQ(err, MessageLine(MSG_FILE_MISSING, "USA_V1.C1F") + MessageLine(MSG_STOPPED));
    EXPECT_EQ(comm.Written(), DownloadBytes({kept[0], kept[1]}));
}

TEST_F(CliSession, ProgressOnAPipeIsOneLinePerStatusAndTenth) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(20)));
    EXPECT_EQ(Run({}), cli::kExitCompleted);
    // Standard output holds the summary line alone: the progress goes with
    // the messages.
    EXPECT_EQ(out.rfind("flashlyn-cli: completed USA_V1.C1F: 20 lines", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    const std::vector<std::string> lines = SplitOn(err, "\n");
    std::vector<std::string> erase, send;
    for (const std::string& line : lines) {
        if (line.rfind("Erasing flash ROM ...", 0) == 0) erase.push_back(line);
        if (line.rfind("Downloading firmware <USA_V1.C1F> ......", 0) == 0) send.push_back(line);
    }
    ASSERT_EQ(erase.size(), 11u) << err;  // the status, then 10% to 100%
    EXPECT_EQ(erase[0], "Erasing flash ROM ...");
    EXPECT_EQ(erase[1].substr(0, 26), "Erasing flash ROM ... 10% ");
    EXPECT_EQ(erase[10].substr(0, 27), "Erasing flash ROM ... 100% ");
    ASSERT_EQ(send.size(), 11u) << err;
    EXPECT_EQ(send[10], "Downloading firmware <USA_V1.C1F> ...... 100%  20/20 lines  0:00 left");
    // 11 erase lines, 11 download lines, the message and the empty part that SplitOn leaves after
    // the last line feed make 24, so an extra line on standard error would be caught.
    EXPECT_EQ(lines.size(), 24u) << err;  // then the message, and nothing after it
    EXPECT_EQ(err.substr(err.size() - MessageLine(MSG_COMPLETED).size()),
              MessageLine(MSG_COMPLETED));
}

TEST_F(CliSession, ProgressOnATerminalIsRedrawnInPlaceWithinItsWidth) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(20)));
    terminal = true;
    width = 50;
    EXPECT_EQ(Run({}), cli::kExitCompleted);
    // Each phase keeps its own line on standard error; redraws return to its
    // start. The summary line alone on standard output.
    const std::vector<std::string> rows = SplitOn(err, "\n");
    // Only a finished phase ends its row with a line feed: one for the erase, one for the download
    // and one for the message, plus the empty part after it. A redraw that used a line feed would
    // raise the count.
    ASSERT_EQ(rows.size(), 4u) << err;
    EXPECT_EQ(rows[2] + "\n", MessageLine(MSG_COMPLETED));
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(out.rfind("flashlyn-cli: completed USA_V1.C1F: 20 lines", 0), 0u) << out;
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> frames = SplitOn(rows[static_cast<std::size_t>(i)], "\r");
        EXPECT_GT(frames.size(), 10u);
        // A width of 50 allows 49 characters, because a terminal may wrap once its last column is
        // filled, and a carriage return would then go to the start of the wrong line.
        for (const std::string& frame : frames) EXPECT_LE(frame.size(), 49u) << frame;
    }
    EXPECT_NE(rows[1].find("100%  20/20 lines  0:00 left"), std::string::npos) << rows[1];
}

// A terminal that moves no cursor (TERM=dumb) gets the lines a pipe gets.
TEST_F(CliSession, APlainTerminalGetsThePlainLinesOfAPipe) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(20)));
    EXPECT_EQ(Run({}), cli::kExitCompleted);
    const std::string onAPipe = err;
    NewPort();
    // Colour is switched on as well, to show that a plain terminal overrides it. Equal text on
    // standard error means the same lines in the same number, with no carriage returns or escapes
    // added.
    terminal = plainTerminal = colour = true;
    EXPECT_EQ(Run({}), cli::kExitCompleted);
    EXPECT_EQ(err, onAPipe);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

// Colour goes to a stream that is a terminal showing colours, NO_COLOR unset
// or empty; files, pipes and plain terminals get the words alone.
TEST_F(CliSession, TheResultIsColouredOnlyOnATerminalThatShowsColours) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(3)));
    const struct {
        const char* name;
        // plain overrides colours, and a noColour that is set and not empty overrides both. After
        // that each stream is judged by its own terminal flag, so one can be coloured while the
        // other is not.
        bool outTerminal, errTerminal, plain, colours;
        const char* noColour;  // nullptr: unset
        bool outColoured, errColoured;
    } cases[] = {
        {"a terminal", true, true, false, true, nullptr, true, true},
        {"NO_COLOR set", true, true, false, true, "1", false, false},
        {"NO_COLOR empty", true, true, false, true, "", true, true},
        {"TERM=dumb", true, true, true, true, nullptr, false, false},
        {"a console without colours", true, true, false, false, nullptr, false, false},
        {"pipes", false, false, false, true, nullptr, false, false},
        {"standard output into a file", false, true, false, true, nullptr, false, true},
        {"standard error into a file", true, false, false, true, nullptr, true, false},
    };
    const std::string green = "\x1b[32m", end = "\x1b[0m";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewPort();
        // Both lambdas refer to c instead of copying it, so it must outlive the Run that uses
        // them. It does, as cases lasts to the end of the test and Run is called in the same turn
        // of the loop.
        configure = [&c](cli::Platform& p) {
            p.outputIsTerminal = c.outTerminal;
            p.errorIsTerminal = c.errTerminal;
            p.terminalIsPlain = c.plain;
            p.terminalHasColour = c.colours;
            p.getEnv = [&c](const char* name) -> const char* {
                return std::string(name) == "NO_COLOR" ? c.noColour : nullptr;
            };
        };
        EXPECT_EQ(Run({}), cli::kExitCompleted);
        EXPECT_EQ(
            out.rfind("flashlyn-cli: " +
                          (c.outColoured ? green + "completed" + end : std::string("completed")) +
                          " USA_V1.C1F: 3 lines",
                      0),
            0u)
            << out;
        EXPECT_TRUE(c.outColoured || out.find('\x1b') == std::string::npos) << out;
        const std::string message = MessageText(MSG_COMPLETED);
        EXPECT_TRUE(Has(err, c.errColoured ? green + message + end + "\n" : message + "\n")) << err;
        EXPECT_TRUE(c.errColoured || err.find('\x1b') == std::string::npos) << err;
    }
}

// A failure's message red, a stop's yellow; the words are the dialog's.
TEST_F(CliSession, AFailureIsRedAndAStopYellow) {
    // In the escapes below 31 is red and 33 yellow. Write 4 belongs to the first data line and
    // 1200 ms comes after five lines, so both runs break off in the middle of the firmware and
    // leave no summary.
    files.Write("USA_V1.C1F", FileWith(KeptLines(12)));
    terminal = colour = true;
    NewPort();
    comm.failWriteAt = 4;
    EXPECT_EQ(Run({}), cli::kExitWriteFailed);
    EXPECT_TRUE(Has(err, "\x1b[31m" + MessageText(MSG_WRITE_FAILED) + "\x1b[0m\n")) << err;
    NewPort();
    timers.interruptsAtMs = {1200};
    EXPECT_EQ(Run({}), cli::kExitStopped);
    EXPECT_TRUE(Has(err, "\x1b[33m" + MessageText(MSG_STOPPED) + "\x1b[0m\n")) << err;
    EXPECT_EQ(out, "");
}

// A command set that does not load keeps its row, with a dash for the count and the reason on
// standard error, and the list as a whole still succeeds. readme.txt gets no row and no message.
TEST_F(CliSession, ListShowsEveryRowWithItsKeptLines) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(12)));
    files.Write("readme.txt", "x");
    files.Write("Eu_v2.c1f", "");
    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    std::istringstream rows(out);
    std::string header, row;
    std::getline(rows, header);
    EXPECT_EQ(header, "row  display name  file name   kept lines");
    std::vector<std::string> got;
    // Rows count from 1, in the order the directory gives the files.
    for (int n = 1; std::getline(rows, row); ++n) {
        // Checks the row number and then cuts it off, because the order of the files is not fixed
        // and got is sorted before it is compared. Two spaces and one digit suit the few rows
        // here.
        EXPECT_EQ(row.substr(0, 3), "  " + std::to_string(n));
        got.push_back(row.substr(3));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"  EU            Eu_v2.c1f   -",
                                             "  USA           USA_V1.C1F  12"}));
    EXPECT_EQ(err, "flashlyn-cli: Eu_v2.c1f: " + MessageLine(MSG_FILE_SIZE));
    // No device is needed for a list.
    comm.devices.clear();
    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    EXPECT_NE(out.find("USA_V1.C1F"), std::string::npos);
    EXPECT_EQ(comm.Count(CommEvent::Open) + comm.Count(CommEvent::OpenFailed), 0u);
}

// KeptLines(17) is 16 data lines of 44 bytes and the end record. That makes 2 + 16 * 2 + 1 = 35
// writes and 25 + 16 * 44 + 12 = 741 bytes, with pauses of 1060 + 14 * 30 + 2 * 120 = 1720 ms.
TEST_F(CliSession, CheckReportsLinesChecksumsAddressesAndTime) {
    std::vector<std::string> kept = KeptLines(17);
    kept[3][kept[3].size() - 2] = kept[3][kept[3].size() - 2] == '0' ? '1' : '0';  // wrong checksum
    // The tail without a line feed is the second of the two dropped lines and brings the warning;
    // it does not count as a wrong checksum.
    files.Write("USA_V1.C1F", FileWith(kept) + ":0000");
    comm.devices.clear();
    EXPECT_EQ(Run({"--check", "usa"}), cli::kExitLoadFailed);
    EXPECT_EQ(out,
              "command set    USA (USA_V1.C1F)\n"
              "kept lines     17 (16 data records below 2E80, 1 end-of-file)\n"
              "dropped lines  2\n"
              "address range  0100-01FF\n"
              "checksums      1 wrong\n"
              "download time  1.72 s of pauses, plus the time the port takes for 35 writes "
              "(741 bytes)\n");
    EXPECT_EQ(err,
              "flashlyn-cli: USA_V1.C1F line 5: wrong checksum\n"
              "warning: the text after the last line feed is not sent\n");
}

TEST_F(CliSession, CheckOfAFileThatDoesNotLoadSaysWhy) {
    files.Write("USA_V1.C1F", std::string(70000, 'x'));
    EXPECT_EQ(Run({"--check", "USA_V1.C1F"}), cli::kExitLoadFailed);
    EXPECT_EQ(err, MessageLine(MSG_FILE_SIZE));
    EXPECT_EQ(out, "");
}

// Neither option needs a command set or a port, so the test writes no file and the event record
// must stay empty.
TEST_F(CliSession, HelpAndVersionNeedNothingElse) {
    EXPECT_EQ(Run({"--version"}), cli::kExitCompleted);
    EXPECT_EQ(out, "flashlyn-cli 1.0.2.0\n");
    EXPECT_EQ(Run({"--help"}), cli::kExitCompleted);
    EXPECT_EQ(out.rfind("usage: flashlyn-cli", 0), 0u);
    EXPECT_EQ(comm.events.size(), 0u);
}

// A usage error says its one reason and where to read more, not the synopsis.
TEST_F(CliSession, AUsageErrorIsItsReasonAndAPointerToTheHelp) {
    // --por begins two options and is taken as neither. A complete name is not ambiguous, which is
    // why --port works in the other tests although --ports begins with it; --sett, which begins no
    // option, is called unknown instead.
    EXPECT_EQ(Run({"--por", "x"}), cli::kExitUsage);
    EXPECT_EQ(err,
              "flashlyn-cli: option '--por' is ambiguous: it may be '--port' or '--ports'\n"
              "Try 'flashlyn-cli --help' for more.\n");
    EXPECT_EQ(out, "");
}

// After "No USB interface detected !" the path looked at, the system's reason
// and the next step.
TEST_F(CliSession, NoDisplaySaysWhereItLookedWhyAndWhatNext) {
    using Kind = fw::OpenFailure::Kind;
    using Cause = fw::OpenFailure::Cause;
    // The failure is given to the port as the reason its open fails; 2 and 13 are ENOENT and
    // EACCES on POSIX systems. The next step depends on the cause: a missing path points to
    // --port, a denied one to the dialout group, and a regular file to --ports.
    const struct {
        fw::OpenFailure failure;
        const char* next;  // a word of the next step
    } cases[] = {
        {{Kind::System, Cause::Missing, 2, "No such file or directory", 0}, "--port"},
        {{Kind::System, Cause::Denied, 13, "Permission denied", 0}, "dialout"},
        {{Kind::NotAPort, Cause::Other, 0, "is a regular file, not a serial port", 0}, "--ports"},
    };
    files.Write("USA_V1.C1F", FileWith(KeptLines(3)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.text);
        NewPort();
        comm.devices.clear();
        comm.openFailure = c.failure;
        EXPECT_EQ(Run({"-q"}), cli::kExitNoDevice);
        const std::string head = MessageLine(MSG_NO_INTERFACE) +
                                 "flashlyn-cli: " + kPoleDisplayInterfacePath + ": " +
                                 c.failure.text + "; ";
        EXPECT_EQ(err.substr(0, head.size()), head) << err;
        EXPECT_NE(err.find(c.next, head.size()), std::string::npos) << err;
        EXPECT_NE(err.find("; --ports lists the ports a display may be on\n"), std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    }
}

// After "No command set in the current fold!" the directory, what it holds
// instead, and --dir; a folder that cannot be read says so.
TEST_F(CliSession, NoCommandSetSaysWhatTheDirectoryHolds) {
    // The whole of err is compared, so each text must be complete, down to "1 other file" against
    // "3 other files". USA_V1.C1F.bak counts among the others, since the name must end in .C1F. A
    // folder that cannot be read gives the system's reason and no count.
    const struct {
        std::vector<std::string> others;
        bool denied;
        std::string says;
    } cases[] = {
        {{}, false, " holds no command set (NAME_*.C1F) and nothing else"},
        {{"readme.txt"}, false, " holds no command set (NAME_*.C1F), only 1 other file"},
        {{"USA_V1.HEX", "notes", "USA_V1.C1F.bak"},
         false,
         " holds no command set (NAME_*.C1F), only 3 other files"},
        {{"USA_V1.HEX"}, true, ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        files = fake::MemoryFiles();
        files.MakeFolder("fw");
        const CString folder = files.Path("fw");
        for (const std::string& name : c.others)
            files.Write(folder + fw::kPathSeparator + name, "x");
        if (c.denied) files.Deny("fw");
        NewPort();
        EXPECT_EQ(Run({"--dir", "fw"}), cli::kExitNoCommandSet);
        EXPECT_EQ(err, MessageLine(MSG_NO_COMMAND_SET) + "flashlyn-cli: " + folder + c.says +
                           "; --dir names the directory of the command sets\n");
    }
}

// The dialog calls a command set it may not read missing; the line after
// its message says why.
TEST_F(CliSession, AnUnreadableCommandSetSaysPermissionDenied) {
    files.Write("USA_V1.C1F", FileWith(KeptLines(3)));
    files.Deny("USA_V1.C1F");
    // Download and --check print the same two lines, so one text serves for both. --list meets the
    // same file, gives the same reason and still succeeds, as it reports on the sets without
    // depending on a single one.
    const std::string said = MessageLine(MSG_FILE_MISSING, "USA_V1.C1F") +
                             "flashlyn-cli: USA_V1.C1F: Permission denied\n";
    EXPECT_EQ(Run({"-q"}), cli::kExitLoadFailed);
    EXPECT_EQ(err, said);
    EXPECT_EQ(Run({"--check", "usa"}), cli::kExitLoadFailed);
    EXPECT_EQ(err, said);
    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    EXPECT_NE(err.find("flashlyn-cli: USA_V1.C1F: Permission denied\n"), std::string::npos) << err;
    EXPECT_TRUE(comm.Written().empty());
}

}  // namespace
