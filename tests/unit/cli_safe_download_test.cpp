// flashlyn-cli's checks before the erase, the line a failed write names, the
// summary of a completed download, the command sets past the table, and names
// shown escaped: whole runs on the recording port and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "codec/crc32.h"
#include "tests/unit/support/cli_run_fixture.h"
#ifndef _WIN32
#include "sim/checker.h"
#endif

namespace {

using cli_test::CliRun;
using fake::CommEvent;
using support::DataRecord;
using support::DownloadBytes;
using support::HexRecord;
using support::kEndRecord;

// Puts flawed command-set files, failing ports and hostile names through complete runs, and
// compares exit status, both output streams and the port's event record. A test writes to files,
// takes a port from NewPort, sets faults on comm or interrupts on timers, calls Run and then reads
// out and err. BadFiles feeds three tests, so refusal, forced sending and --check are judged on
// the same input. Line numbers in the expected texts count every line of the file, including a
// dropped address record at its head. On POSIX the recorded events are also replayed into a
// simulated display, whose image CRC must agree with the summary.
const std::string kCompleted = support::MessageLine(MSG_COMPLETED);
const std::string kWriteError = support::MessageLine(MSG_WRITE_FAILED);
const std::string kRefused =
    "flashlyn-cli: USA_V1.C1F: refused, nothing was sent; --force sends it as it is\n";
const std::string kErasedAdvice =
    "flashlyn-cli: the display is erased and partly written: reconnect it, power it off and "
    "on, and flash it again\n";
const std::string kForced = "flashlyn-cli: USA_V1.C1F: sent as it is (--force)\n";
// The first line of every file below, an address record the loader drops:
// the kept lines start at line 2 of the file.
const std::string kDropped = support::kAddressRecord;

// Each record carries 16 bytes, so neighbouring records touch: D(0) is at 0100, D(1) at 0110 and
// D(2) at 0120, the addresses the failure messages name.
std::string D(int i) {
    return DataRecord(0x0100 + 16 * i);
}

// Works on a copy. The last character is the line feed, so size() - 2 is the low digit of the
// checksum; it becomes 0, or 1 if it was 0 already, so the result always differs from the
// argument. Without a line feed at the end the high digit would change instead.
std::string WithChecksumWrong(std::string line) {
    char& digit = line[line.size() - 2];
    digit = digit == '0' ? '1' : '0';
    return line;
}

std::string Finding(int line, const std::string& reason) {
    return "flashlyn-cli: USA_V1.C1F" + (line > 0 ? " line " + std::to_string(line) : "") + ": " +
           reason + "\n";
}

// One flawed file with both outcomes: findings is printed by a refusal and by a forced run alike,
// while sent reaches the port only under --force. The lines of sent leave out the dropped address
// record and whatever lies beyond the end of the input.
struct BadFile {
    const char* name;
    std::string file;
    std::string findings;           // what standard error says of them
    std::vector<std::string> sent;  // the lines --force sends
};

std::vector<BadFile> BadFiles() {
    std::string nonHex = D(1);
    // A record is a colon, the count at 1-2, the address at 3-6, the type at 7-8 and data from 9.
    // Position 12 is therefore the second digit of the second data byte.
    nonHex[12] = 'G';
    std::string shortData = D(1);
    shortData.erase(9, 2);
    std::string crBeforeLf = D(1);
    crBeforeLf.insert(crBeforeLf.end() - 1, '\r');
    // Address 011A is chosen for its last digit, a letter at position 6 that the next line turns
    // to lower case; D(1), at 0110, has no letter there to change.
    std::string lowerAddress = HexRecord(0x011A, 0, std::vector<int>(16, 0x5A));
    lowerAddress[6] = 'a';
    // The checksum is right, since 01 + 01 + AA is AC and AC + 54 makes 100 in hexadecimal, so
    // only the length is wrong for this record type.
    const std::string endWithData = ":01000001AA54\n";
    std::string cutInLine = D(2);
    cutInLine[20] = '\xFF';
    const std::string noEnd = "no end-of-file record among the lines sent";
    // The carriage return entry writes two of them before the line feed. One belongs to the CR LF
    // line end and is absorbed on reading; the other stays in the kept line, which is why sent
    // holds crBeforeLf with a single one.
    return {
        {"wrong checksum",
         kDropped + D(0) + WithChecksumWrong(D(1)) + D(2) + kEndRecord,
         Finding(3, "wrong checksum"),
         {D(0), WithChecksumWrong(D(1)), D(2), kEndRecord}},
        {"not hex",
         kDropped + D(0) + nonHex + kEndRecord,
         Finding(3, "malformed record: a character that is no hexadecimal digit"),
         {D(0), nonHex, kEndRecord}},
        {"count mismatch",
         kDropped + D(0) + shortData + kEndRecord,
         Finding(3, "malformed record: the byte count does not match the data"),
         {D(0), shortData, kEndRecord}},
        {"carriage return",
         kDropped + D(0) + crBeforeLf.substr(0, crBeforeLf.size() - 1) + "\r\n" + kEndRecord,
         Finding(3, "malformed record: a carriage return before the line feed"),
         {D(0), crBeforeLf, kEndRecord}},
        {"lower-case address",
         kDropped + D(0) + lowerAddress + kEndRecord,
         Finding(3,
                 "malformed record: lower-case hexadecimal digits in the address, which the "
                 "loader misreads"),
         {D(0), lowerAddress, kEndRecord}},
        {"end-of-file record with data",
         kDropped + D(0) + endWithData,
         Finding(3, "malformed record: an end-of-file or address record of the wrong length"),
         {D(0), endWithData}},
        {"no end-of-file record",
         kDropped + D(0) + D(1) + D(2),
         Finding(0, noEnd),
         {D(0), D(1), D(2)}},
        {"records after the end-of-file record",
         kDropped + D(0) + kEndRecord + D(1) + D(2),
         Finding(4,
                 "a record after the end-of-file record of line 3: the display takes nothing "
                 "after that") +
             Finding(5,
                     "a record after the end-of-file record of line 3: the display takes "
                     "nothing after that"),
         {D(0), kEndRecord, D(1), D(2)}},
        {"Ctrl-Z with records after it",
         kDropped + D(0) + D(1) + "\x1A" + D(2) + kEndRecord,
         Finding(4,
                 "Ctrl-Z (byte 1A) ends the input here: the 2 records after it (lines 4-5) "
                 "are never sent") +
             Finding(0, noEnd),
         {D(0), D(1)}},
        {"0xFF inside a line with a record after it",
         kDropped + D(0) + D(1) + cutInLine + kEndRecord,
         Finding(4, "a byte FF ends the input here: the record after it (line 5) is never sent") +
             Finding(0, noEnd),
         {D(0), D(1)}},
        {"end-of-file record without its line feed",
         kDropped + D(0) + D(1) + ":00000001FF",
         Finding(4, "no line feed after this end-of-file record, so it is never sent"),
         {D(0), D(1)}},
    };
}

// The exact match on err needs the quiet run, where no progress text could be mixed in. The second
// run leaves standard error open but still demands no write and an empty standard output.
TEST_F(CliRun, BadFilesAreRefusedBeforeTheEntryCommandAndNothingIsWritten) {
    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        files.Write("USA_V1.C1F", c.file);
        NewPort();
        EXPECT_EQ(Run({"--quiet"}), cli::kExitLoadFailed);
        EXPECT_EQ(comm.Count(CommEvent::Write), 0u);
        EXPECT_EQ(err, c.findings + kRefused);
        EXPECT_EQ(out, "");
        // The same with progress shown: nothing of a download begins.
        NewPort();
        EXPECT_EQ(Run({}), cli::kExitLoadFailed);
        EXPECT_EQ(comm.Count(CommEvent::Write), 0u);
        EXPECT_EQ(out, "");
    }
}

// The findings are still printed under --force, then the notice that the file went out as it is,
// then the completion message; this order is part of the match. The status is that of a normal
// download even where the end record never goes out.
TEST_F(CliRun, ForceSendsWhatTheDialogWouldSend) {
    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        files.Write("USA_V1.C1F", c.file);
        NewPort();
        EXPECT_EQ(Run({"--quiet", "--force"}), cli::kExitCompleted);
        EXPECT_EQ(comm.Written(), DownloadBytes(c.sent));
        EXPECT_EQ(err, c.findings + kForced + kCompleted);
    }
}

// Only the start of each stream is compared, because more may follow the findings and the heading.
// The report is printed although the status is a failure, and the count of opens shows that
// checking touches no port.
TEST_F(CliRun, CheckExitsWithFourWhenADownloadWouldRefuse) {
    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        files.Write("USA_V1.C1F", c.file);
        NewPort();
        EXPECT_EQ(Run({"--check", "usa"}), cli::kExitLoadFailed);
        EXPECT_EQ(err.substr(0, c.findings.size()), c.findings);
        EXPECT_EQ(out.rfind("command set    USA (USA_V1.C1F)\n", 0), 0u) << out;
        EXPECT_EQ(comm.Count(CommEvent::Open), 0u);
    }
}

// These files differ only in what surrounds the three kept lines, so each must send the same bytes
// as the plain one. What follows the end-of-file record passes as long as none of it would be
// kept: a record at 2E80 or above, another record type, junk, padding or an unfinished line.
TEST_F(CliRun, SoundFilesPassTheChecksWhateverTheirEndsAndDroppedLines) {
    const std::string kept = D(0) + D(1) + kEndRecord;
    std::string crlf;
    for (const char c : kDropped + kept)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::pair<const char*, std::string> cases[] = {
        {"plain", kDropped + kept},
        {"CR LF", crlf},
        {"Ctrl-Z after the end", kDropped + kept + "\x1A"},
        {"0xFF padding", kDropped + kept + std::string(200, '\xFF')},
        {"Ctrl-Z then dropped records", kDropped + kept + "\x1A" + DataRecord(0x2E80) + "junk\n"},
        {"dropped records after the end",
         kDropped + kept + DataRecord(0x3000) + ":020000040001F9\n"},
        {"text without a line feed after the end", kDropped + kept + ":0000"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        files.Write("USA_V1.C1F", file);
        NewPort();
        EXPECT_EQ(Run({"--check", "USA_V1.C1F"}), cli::kExitCompleted) << err;
        NewPort();
        EXPECT_EQ(Run({"--quiet"}), cli::kExitCompleted) << err;
        EXPECT_EQ(comm.Written(), DownloadBytes({D(0), D(1), kEndRecord}));
        EXPECT_EQ(err, kCompleted);
    }
}

TEST_F(CliRun, ALongListOfFindingsShowsTheFirstTenAndHowManyMore) {
    std::string file = kDropped;
    for (int i = 0; i < 15; ++i) file += WithChecksumWrong(D(i));
    files.Write("USA_V1.C1F", file + kEndRecord);
    EXPECT_EQ(Run({"--quiet"}), cli::kExitLoadFailed);
    std::string expected;
    for (int line = 2; line < 12; ++line) expected += Finding(line, "wrong checksum");
    EXPECT_EQ(err, expected + "flashlyn-cli: USA_V1.C1F: and 5 more\n" + kRefused);
    EXPECT_EQ(comm.Count(CommEvent::Write), 0u);
}

TEST_F(CliRun, ForceGoesWithADownloadOnly) {
    files.Write("USA_V1.C1F", kDropped + D(0) + kEndRecord);
    EXPECT_EQ(Run({"--check", "usa", "--force"}), cli::kExitUsage);
    EXPECT_EQ(err.rfind("flashlyn-cli: option '--force' cannot go with '--check'\n", 0), 0u) << err;
    EXPECT_EQ(Run({"--list", "--force"}), cli::kExitUsage);
}

TEST_F(CliRun, AFailedWriteNamesTheLineItsPlaceInTheFileAndItsAddress) {
    // Line 1 of the file is dropped; kept line n is line n + 1 of the file.
    files.Write("USA_V1.C1F", kDropped + D(0) + D(1) + D(2) + D(3) + kEndRecord);
    // Writes: 1 entry, 2 unlock, then two a data line: line 3's first is write 7.
    comm.failWriteAt = 7;
    EXPECT_EQ(Run({"--quiet"}), cli::kExitWriteFailed);
    EXPECT_EQ(err, kWriteError +
                       "flashlyn-cli: USA_V1.C1F: the write failed at line 3 of 5, line 4 of the "
                       "file, address 0120\n" +
                       kErasedAdvice);
    // Its second write, the end record's, and the unlock text's: the erase
    // began with the entry command.
    for (const auto& [write, where] :
         {std::pair{8, "at line 3 of 5, line 4 of the file, address 0120"},
          std::pair{11, "at line 5 of 5, line 6 of the file, address 0000"},
          std::pair{2,
                    "at the unlock text, before line 1 of 5, line 2 of the file, address 0100"}}) {
        NewPort();
        comm.failWriteAt = write;
        EXPECT_EQ(Run({"--quiet"}), cli::kExitWriteFailed);
        EXPECT_EQ(err, kWriteError + "flashlyn-cli: USA_V1.C1F: the write failed " + where + "\n" +
                           kErasedAdvice);
    }
    // Before any line: the entry command.
    NewPort();
    // The command that starts the erase did not go out here, so the expected message ends without
    // the advice to reconnect and flash again.
    comm.failWriteAt = 1;
    EXPECT_EQ(Run({"--quiet"}), cli::kExitWriteFailed);
    EXPECT_EQ(err, kWriteError +
                       "flashlyn-cli: USA_V1.C1F: the write failed before the first firmware "
                       "line (entry command or unlock text)\n");
    EXPECT_EQ(out, "");
}

// Every write opens the port: one that no longer opens once the entry command
// went out is a display gone mid-download, erased and partly written; one
// that never opened keeps its hint.
TEST_F(CliRun, ADisplayLostAfterItsEraseIsNoPortThatNeverOpened) {
    files.Write("USA_V1.C1F", kDropped + D(0) + D(1) + D(2) + D(3) + kEndRecord);
    const std::string kOpenFailed = support::MessageLine(MSG_OPEN_FAILED);
    const std::string kGone = " (/dev/ttyUSB3: No such file or directory)\n";
    // Opens: 1 entry, 2 unlock, then two a data line: line 3's first is open 7.
    const struct {
        const char* what;
        int failOpenAt;
        int status;
        std::string line;
    } cases[] = {
        {"the entry command: never opened", 1, cli::kExitPortFailed,
         "flashlyn-cli: /dev/ttyUSB3: No such file or directory; is the display connected, and is "
         "this its name?"},
        {"the unlock text", 2, cli::kExitDisplayLost,
         "flashlyn-cli: USA_V1.C1F: the display was lost at the unlock text, before line 1 of 5, "
         "line 2 of the file, address 0100" +
             kGone + kErasedAdvice},
        {"the erase wait: line 1", 3, cli::kExitDisplayLost,
         "flashlyn-cli: USA_V1.C1F: the display was lost at line 1 of 5, line 2 of the file, "
         "address 0100" +
             kGone + kErasedAdvice},
        {"mid-lines", 8, cli::kExitDisplayLost,
         "flashlyn-cli: USA_V1.C1F: the display was lost at line 3 of 5, line 4 of the file, "
         "address 0120" +
             kGone + kErasedAdvice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPort();
        comm.devices.insert("/dev/ttyUSB3");
        comm.failOpenAt = c.failOpenAt;
        EXPECT_EQ(Run({"--quiet", "--port", "/dev/ttyUSB3"}), c.status);
        // The dialog's own message first, as it always was.
        EXPECT_EQ(err.substr(0, kOpenFailed.size() + c.line.size()), kOpenFailed + c.line);
        EXPECT_EQ(out, "");
    }
}

// Every write cycle must find the device of the entry command's again: one
// that finds another (a link pointed elsewhere, an adapter plugged in again)
// or one it cannot tell writes nothing to it, and the download fails as a
// display that changed.
TEST_F(CliRun, ADisplayThatChangesDuringItsDownloadIsNeverCompleted) {
    files.Write("USA_V1.C1F", kDropped + D(0) + D(1) + D(2) + D(3) + kEndRecord);
    const std::string kChanged =
        support::MessageLine(MSG_OPEN_FAILED) +
        "flashlyn-cli: USA_V1.C1F: the display changed during the download: it was not flashed; "
        "flash it again\n";
    // Opens: 1 entry, 2 unlock, 3 line 1 (after the erase wait), 7 line 3.
    const struct {
        const char* what;
        int changeAtOpen;
        const char* identity;  // "": one that cannot be told
    } cases[] = {
        {"at the unlock text", 2, "device other"},
        {"during the erase wait", 3, "device other"},
        {"between two lines", 7, "device other"},
        {"no longer identified", 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPort();
        comm.devices.insert("/dev/ttyUSB3");
        comm.beforeOpen = [&](const CString&) {
            if (comm.opens + 1 == c.changeAtOpen) comm.identities["/dev/ttyUSB3"] = c.identity;
        };
        EXPECT_EQ(Run({"--quiet", "--port", "/dev/ttyUSB3"}), cli::kExitDisplayChanged);
        EXPECT_EQ(err, kChanged);
        // One write for each cycle before the change, none after: the other
        // device was opened and closed, never set up, raised or written.
        EXPECT_EQ(comm.writes, c.changeAtOpen - 1);
        EXPECT_EQ(comm.events.back().kind, CommEvent::Close);
        EXPECT_EQ(comm.events[comm.events.size() - 2].kind, CommEvent::Open);
        EXPECT_TRUE(comm.locked.empty());
        EXPECT_TRUE(comm.watching.empty());
    }
    // The same device throughout: completed, each cycle compared.
    NewPort();
    comm.devices.insert("/dev/ttyUSB3");
    EXPECT_EQ(Run({"--quiet", "--port", "/dev/ttyUSB3"}), cli::kExitCompleted);
    EXPECT_TRUE(comm.watching.empty());
}

#ifndef _WIN32
// The virtual display is built on POSIX only.

// The virtual display's checker, fed with everything the port was told.
vksim::Checker DisplayOf(const fake::FakeComm& comm) {
    vksim::CheckerSettings settings;
    std::copy(support::kUnlockBytes.begin(), support::kUnlockBytes.end(),
              settings.unlockText.begin());
    settings.showsDtr = true;
    vksim::Checker display(settings);
    // Events are replayed in the order and at the times recorded, so the checker is given the
    // pauses as well as the bytes. Kinds without a branch here, such as a failed open, are passed
    // over.
    for (const CommEvent& e : comm.events) {
        const vksim::Micros t = static_cast<vksim::Micros>(e.time) * 1000;
        if (e.kind == CommEvent::Open) display.Open(t);
        if (e.kind == CommEvent::Close) display.Close(t);
        if (e.kind == CommEvent::DtrUp || e.kind == CommEvent::DtrDown)
            display.Dtr(t, e.kind == CommEvent::DtrUp);
        if (e.kind == CommEvent::Write) display.Write(t, e.bytes.data(), e.bytes.size());
    }
    return display;
}

TEST_F(CliRun, TheSummaryGivesTheCrcTheDisplayReports) {
    // Bytes out of order, a gap and an overwrite, written twice: 0xFF fills the gap.
    const std::vector<std::string> lines = {HexRecord(0x0002, 0, {0x43}),
                                            HexRecord(0x0000, 0, {0x99}),
                                            HexRecord(0x0000, 0, {0x41}), kEndRecord};
    std::string file;
    for (const std::string& line : lines) file += line;
    files.Write("USA_V1.C1F", file);
    EXPECT_EQ(Run({"--quiet"}), cli::kExitCompleted);
    // CRC-32 of "A", 0xFF, "C", by zlib.crc32.
    // 25 + 3 * 14 + 12 bytes; 10 + 1000 + 50 + 3 * 30 ms.
    EXPECT_EQ(out,
              "flashlyn-cli: completed USA_V1.C1F: 4 lines, 79 bytes, 1.15 s, image CRC-32 "
              "F2E8D3BD\n");
    const vksim::Checker display = DisplayOf(comm);
    EXPECT_TRUE(display.Clean());
    EXPECT_EQ(codec::Crc32Text(display.image().SpanCrc32()), "F2E8D3BD");

    // Larger sets, forced ones with records the display skips or never reads.
    const std::pair<const char*, std::string> cases[] = {
        {"sample-like", kDropped +
                            [] {
                                std::string s;
                                for (int i = 0; i < 40; ++i) s += D(i);
                                return s + kEndRecord;
                            }()},
        {"bad checksum skipped", D(0) + WithChecksumWrong(D(1)) + D(2) + kEndRecord},
        {"after the end", D(0) + kEndRecord + D(1)},
        {"no end", D(3) + D(1)},
        {"carriage return", D(0) + D(1).substr(0, 43) + "\r\r\n" + kEndRecord},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        files.Write("USA_V1.C1F", content);
        NewPort();
        EXPECT_EQ(Run({"--quiet", "--force"}), cli::kExitCompleted) << err;
        const std::size_t at = out.find("image CRC-32 ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at + 13, 8), codec::Crc32Text(DisplayOf(comm).image().SpanCrc32()));
    }
}
#endif

// Gives each write a cost, so that a time added up from the pauses alone would be wrong. The
// pauses make 1180 ms, the 11 writes add 77 ms, and the sum of 1257 ms is shown rounded as 1.26 s.
TEST_F(CliRun, TheSummaryTimeIsTheClockOfTheRun) {
    files.Write("USA_V1.C1F", kDropped + D(0) + D(1) + D(2) + D(3) + kEndRecord);
    comm.writeCostMs = 7;  // each write takes its time
    EXPECT_EQ(Run({}), cli::kExitCompleted);
    // 2 writes of entry and unlock, 4 x 2 of data lines, 1 of the end record.
    const std::uint64_t ms = 10 + 1000 + 50 + 4 * 30 + 11 * 7;
    EXPECT_EQ(clock.now, ms);
    std::istringstream lines(out);
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    // 25 + 4 * 44 + 12 bytes; CRC-32 of the 64 data bytes, by zlib.crc32.
    EXPECT_EQ(last,
              "flashlyn-cli: completed USA_V1.C1F: 5 lines, 213 bytes, 1.26 s, "
              "image CRC-32 C022EE2D");
}

TEST_F(CliRun, NoSummaryWhenTheDownloadDoesNotComplete) {
    files.Write("USA_V1.C1F", kDropped + D(0) + kEndRecord);
    timers.interruptsAtMs = {500};
    EXPECT_EQ(Run({"--quiet"}), cli::kExitStopped);
    EXPECT_EQ(out, "");
}

// --- more command sets than the table holds ------------------------------------------

TEST_F(CliRun, CommandSetsPastTheFirstTwoHundredAreCountedAndNamed) {
    const std::string file = kDropped + D(0) + kEndRecord;
    // Names built piece by piece: gcc 12 at -O3 sees a false overlap in "S" + temporary.
    auto name = [](int i) {
        std::string text = "S";
        text += std::to_string(i);
        return text;
    };
    for (int i = 0; i < 205; ++i) files.Write(name(i) + "_V1.C1F", file);
    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    // Which ones the directory gave first is its own affair: find the rest.
    std::vector<std::string> listed;
    std::istringstream rows(out);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string number, name;
        fields >> number >> name;
        listed.push_back(name);
    }
    ASSERT_EQ(listed.size(), 200u);
    EXPECT_EQ(err,
              "flashlyn-cli: 5 more command sets are left out: the table holds the first "
              "200 the directory gives\n");
    std::vector<std::string> left;
    for (int i = 0; i < 205; ++i)
        if (std::find(listed.begin(), listed.end(), name(i)) == listed.end())
            left.push_back(name(i));
    ASSERT_EQ(left.size(), 5u);

    const std::string why =
        " is one of the 5 command sets past the first 200 and cannot be "
        "chosen; move some command sets out of the directory\n";
    // left[0] is asked for by display name and left[1] by file name with a lower-case ending. Both
    // get the explanation, quoting the name as typed, and not the answer for an unknown name that
    // is tested next.
    EXPECT_EQ(Run({"--set", left[0], "--quiet"}), cli::kExitNoCommandSet);
    EXPECT_EQ(err, "flashlyn-cli: '" + left[0] + "'" + why);
    EXPECT_EQ(Run({"--check", left[1] + "_v1.c1f"}), cli::kExitNoCommandSet);
    EXPECT_EQ(err, "flashlyn-cli: '" + left[1] + "_v1.c1f'" + why);
    EXPECT_EQ(comm.Count(CommEvent::Write), 0u);
    // A name of no file at all is still no command set.
    EXPECT_EQ(Run({"--set", "NOWHERE", "--quiet"}), cli::kExitNoCommandSet);
    EXPECT_EQ(err.rfind("flashlyn-cli: no command set 'NOWHERE' here; there are:\n", 0), 0u);
    // One of the listed downloads.
    EXPECT_EQ(Run({"--set", listed[7], "--quiet"}), cli::kExitCompleted) << err;
}

// --- names from outside, shown escaped ---------------------------------------------------

TEST_F(CliRun, ControlCharactersInNamesAreShownEscaped) {
    // The names carry bytes a terminal would act on: a line feed, and ESC [2J, which clears the
    // screen. They must appear as backslash text in the list, progress, summary, report and
    // errors, while --set and --check still match the raw bytes.
    const std::string file = kDropped + D(0) + kEndRecord;
    files.Write("NEW\nLINE_V1.C1F", file);
    files.Write("\x1b[2JRED_V1.C1F", file);
    EXPECT_EQ(Run({"--list"}), cli::kExitCompleted);
    std::vector<std::string> rows;
    std::istringstream lines(out);
    for (std::string row; std::getline(lines, row);)
        rows.push_back(row.substr(std::min<std::size_t>(3, row.size())));
    ASSERT_EQ(rows.size(), 3u) << out;
    std::sort(rows.begin() + 1, rows.end());
    // The columns line up on the names as shown.
    EXPECT_EQ(rows[0], "  display name  file name          kept lines");
    EXPECT_EQ(rows[1], "  NEW\\nLINE     NEW\\nLINE_V1.C1F   2");
    // Width counts the characters shown: this file name takes 17 when escaped against 14 raw, so
    // the column is 17 wide and the 16 characters of the other name get one more space.
    EXPECT_EQ(rows[2], "  \\x1b[2JRED    \\x1b[2JRED_V1.C1F  2");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);

    // Chosen by the raw name; every line about it escaped.
    EXPECT_EQ(Run({"--set", "new\nline", "--quiet"}), cli::kExitCompleted);
    EXPECT_EQ(out.rfind("flashlyn-cli: completed NEW\\nLINE_V1.C1F: 2 lines", 0), 0u) << out;
    EXPECT_EQ(Run({"--set", "\x1b[2jred"}), cli::kExitCompleted);
    EXPECT_NE(err.find("Downloading firmware <\\x1b[2JRED_V1.C1F> ......"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(Run({"--check", "new\nline"}), cli::kExitCompleted);
    EXPECT_EQ(out.rfind("command set    NEW\\nLINE (NEW\\nLINE_V1.C1F)\n", 0), 0u) << out;
    EXPECT_EQ(Run({"--set", "\x1b]0;owned\x07"}), cli::kExitNoCommandSet);
    EXPECT_EQ(err.rfind("flashlyn-cli: no command set '\\x1b]0;owned\\x07' here; there are:\n", 0),
              0u)
        << err;
    EXPECT_NE(err.find("  NEW\\nLINE  (NEW\\nLINE_V1.C1F)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(Run({"--sett\x1b", "x"}), cli::kExitUsage);
    EXPECT_EQ(err.rfind("flashlyn-cli: unknown option '--sett\\x1b'\n", 0), 0u) << err;
    EXPECT_EQ(Run({"--dir", "no\x1bwhere"}), cli::kExitUsage);
    EXPECT_EQ(err.rfind("flashlyn-cli: cannot work in 'no\\x1bwhere': ", 0), 0u) << err;
}

TEST_F(CliRun, TheDialogsTextsThatNameAFileShowItEscaped) {
    // The expected message has 1M where this name has 1m, yet keeps a lower-case x1b. The name is
    // therefore turned to upper case first and escaped afterwards; the other order would give X1B.
    const std::string name = "E\x1b[1mX_V1.C1F";
    files.Write(
        name, kDropped + [] {
            std::string s;
            for (int i = 0; i < 12; ++i) s += D(i);
            return s;
        }() + kEndRecord);
    // The Stop press loads the file again: gone by then, the loader names it.
    timers.interruptsAtMs = {600};
    // Runs just before the interrupt, when the download has already loaded the file and begun.
    // Removing the file before Run would make the first load fail and never reach the reload that
    // the stop causes.
    timers.beforeInterrupt = [&] { files.Remove(name); };
    EXPECT_EQ(Run({"--quiet"}), cli::kExitStopped);
    EXPECT_EQ(err.rfind(support::MessageLine(MSG_FILE_MISSING, "E\\x1b[1MX_V1.C1F"), 0), 0u) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

}  // namespace
