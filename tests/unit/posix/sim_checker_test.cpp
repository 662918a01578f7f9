// The virtual display's checks, fed with a host that keeps or breaks the
// rules on a made-up clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/crc32.h"
#include "sim/checker.h"
#include "sim/report.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/wire.h"

namespace {

using support::HexRecord;
using vksim::Checker;
using vksim::CheckerSettings;
using vksim::Micros;
using vksim::Stamp;

// The array has 19 elements, since the literal ends in a NUL. Code that needs the text alone
// passes 18 as the length.
constexpr char kUnlock[] = "TEST-UNLOCK-TEXT18";  // 18 characters

// Builds the settings that the tests share. With showsDtr false the checker does not hold missing
// DTR changes against the host, which is what the pseudo-terminal cases need.
CheckerSettings Settings(bool showsDtr = true) {
    CheckerSettings s;
    // Copies exactly 18 characters and leaves the NUL out, so changing the length of kUnlock means
    // changing this number too.
    std::copy(kUnlock, kUnlock + 18, s.unlockText.begin());
    s.showsDtr = showsDtr;
    return s;
}

// How a host plays the download; every field can be made wrong.
struct Host {
    std::string entry = support::AsText(support::kEntryBytes);
    std::string unlock = kUnlock;
    // The default pauses lie slightly above what the checker asks, so a case that spoils one field
    // breaks one rule and leaves the others kept.
    double entryPauseMs = 10.2;
    double eraseMs = 1050;
    double linePauseMs = 30.1;
    double eighthPauseMs = 120.1;
    // The most bytes sent in one write. A 44-byte line therefore takes two cycles, of 30 and 14
    // bytes.
    std::size_t piece = 30;
    bool dtr = true;
    std::vector<std::string> lines;

    // The made-up clock in microseconds. Cycle and Wait move it forward, and nothing sets it back,
    // so a Host serves one run.
    Micros t = 0;
    // Plays one open, write and close, with the write 10 us after the open and 10 us before the
    // close. The gap between writes in neighbouring cycles is thus 20 us longer than the Wait
    // between them.
    void Cycle(Checker& c, const std::string& bytes) {
        c.Open(t);
        if (dtr) c.Dtr(t + 5, true);
        c.Write(t + 10, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (dtr) c.Dtr(t + 15, false);
        c.Close(t + 20);
        t += 20;
    }
    // Takes milliseconds and moves the clock by whole microseconds; the cast drops any fraction
    // left over.
    void Wait(double ms) { t += static_cast<Micros>(ms * 1000); }
    // Plays entry command, pause, unlock text, erase wait and then the lines. It does not call
    // Finish, so a test of a run that stops short must do that itself.
    void Play(Checker& c) {
        Cycle(c, entry);
        Wait(entryPauseMs);
        Cycle(c, unlock);
        Wait(eraseMs);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The pieces of one line follow each other without a wait; the pause belongs to the
            // end of the line.
            for (std::size_t at = 0; at < lines[i].size(); at += piece) {
                Cycle(c, lines[i].substr(at, piece));
            }
            Wait((i + 1) % 8 == 0 ? eighthPauseMs : linePauseMs);
        }
    }
};

// Makes dataLines records of 16 bytes each and an end-of-file record, so the result has one line
// more than asked for.
std::vector<std::string> Firmware(int dataLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < dataLines; ++i) {
        std::vector<int> data;
        for (int k = 0; k < 16; ++k) data.push_back((i * 16 + k) & 0xFF);
        lines.push_back(HexRecord(i * 16, 0, data));
    }
    // Type 1 is the end-of-file record. Tests that need a run cut short take it off again with
    // pop_back.
    lines.push_back(HexRecord(0, 1, {}));
    return lines;
}

TEST(SimChecker, CleanDownloadRebuildsTheImage) {
    Checker c(Settings());
    Host host;
    host.lines = Firmware(20);
    host.Play(c);
    const vksim::Summary& s = c.summary();
    EXPECT_TRUE(c.Clean());
    EXPECT_EQ(vksim::Verdict(c), "clean");
    EXPECT_TRUE(s.entrySeen && s.unlockSeen && s.unlockMatch && s.eofSeen);
    EXPECT_EQ(s.lines, 21);
    EXPECT_EQ(s.dataRecords, 20);
    // One write each for the entry command and the unlock text, two for each of the 20 data lines
    // and one for the short end-of-file line: 43 in all.
    EXPECT_EQ(s.writes, 2 + 20 * 2 + 1);  // 44-byte lines go as 30 + 14
    EXPECT_EQ(s.largestWrite, 30u);
    EXPECT_EQ(s.eighthLinePause.count, 2);
    EXPECT_EQ(s.linePause.count, 18);
    ASSERT_EQ(c.image().Size(), 320u);
    std::vector<std::uint8_t> expected(320);
    for (int i = 0; i < 320; ++i) expected[i] = static_cast<std::uint8_t>(i & 0xFF);
    EXPECT_EQ(c.image().SpanCrc32(), codec::Crc32(expected.data(), expected.size()));
}

// One way to spoil a good download and the violation it must lead to. A plain function pointer is
// enough for spoil because the lambdas capture nothing.
struct FaultCase {
    const char* name;
    void (*spoil)(Host&);
    // Stays 0 for faults that come before the first firmware line, such as those in the entry
    // command, the unlock text or the erase wait.
    int line;          // of the first violation
    const char* what;  // part of its text
};

// The short pauses are 1.1 ms under the round figures of 10, 1000, 30 and 120 ms. The tolerance
// test below uses 0.9 ms under and must stay clean, so the two together pin the limit from both
// sides.
const FaultCase kFaults[] = {
    {"ShortEntryPause", [](Host& h) { h.entryPauseMs = 8.9; }, 0, "entry command and unlock"},
    {"ShortErase", [](Host& h) { h.eraseMs = 998.9; }, 0, "erase wait"},
    {"ShortLinePause", [](Host& h) { h.linePauseMs = 28.9; }, 1, "after line 1 was"},
    {"ShortEighthPause", [](Host& h) { h.eighthPauseMs = 118.9; }, 8, "after line 8 was"},
    {"LongWrite", [](Host& h) { h.piece = 31; }, 1, "write of 31 bytes"},
    {"NoDtr", [](Host& h) { h.dtr = false; }, 0, "without DTR"},
    {"BadChecksum",
     [](Host& h) {
         // The line ends in a line feed, so the second character from the end is the last checksum
         // digit. A '0' becomes '1' and anything else becomes '0', so the digit is sure to change.
         char& digit = h.lines[2][h.lines[2].size() - 2];
         digit = digit == '0' ? '1' : '0';
     },
     3, "bad checksum"},
    {"CarriageReturn", [](Host& h) { h.lines[4].insert(h.lines[4].size() - 1, "\r"); }, 5,
     "carriage return"},
    {"NotARecord", [](Host& h) { h.lines[1] = "hello\n"; }, 2, "not a record"},
    {"AfterEndOfFile", [](Host& h) { h.lines.push_back(HexRecord(0, 1, {})); }, 21,
     "after the end-of-file"},
    {"WrongUnlock", [](Host& h) { h.unlock[17] ^= 1; }, 0, "unlock text does not match"},
    {"WrongEntry", [](Host& h) { h.entry[0] = 0x2B; }, 0, "not the entry command"},
};

class SimCheckerFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimCheckerFaults, NamesTheFirstViolationAndItsLine) {
    Checker c(Settings());
    Host host;
    host.lines = Firmware(20);
    GetParam().spoil(host);
    host.Play(c);
    EXPECT_FALSE(c.Clean());
    EXPECT_EQ(vksim::Verdict(c), "fault");
    ASSERT_FALSE(c.summary().violations.empty());
    const vksim::Violation& v = c.summary().violations.front();
    EXPECT_EQ(v.line, GetParam().line) << v.what;
    EXPECT_NE(v.what.find(GetParam().what), std::string::npos) << v.what;
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SimCheckerFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimChecker, PausesWithinTheToleranceAndWithoutDtrOnAPseudoTerminal) {
    Checker c(Settings(/*showsDtr=*/false));
    Host host;
    host.dtr = false;
    host.entryPauseMs = 9.1;
    host.linePauseMs = 29.1;
    host.eighthPauseMs = 119.1;
    host.eraseMs = 999.1;
    host.lines = Firmware(9);
    host.Play(c);
    EXPECT_TRUE(c.Clean());
    // The 20 us are the 10 from the write to the close of one cycle and the 10 from the open to
    // the write of the next.
    EXPECT_EQ(c.summary().linePause.shortestUs, 29'100 + 20);
}

// A run that stops short names where, whatever the phase; a broken rule
// before the stop keeps the verdict a fault.
TEST(SimChecker, EveryRunThatStopsShortNamesWhere) {
    struct Case {
        const char* name;
        // Gets a fresh checker and host and plays up to the point where the run breaks off; the
        // loop below then calls Finish.
        void (*play)(Checker&, Host&);
        const char* verdict;
        int line;          // of the last violation
        const char* what;  // part of its text
    };
    const Case cases[] = {
        {"nothing", [](Checker&, Host&) {}, "incomplete", 0, "no byte came (idle time-out)"},
        {"part of the entry command", [](Checker& c, Host& h) { h.Cycle(c, h.entry.substr(0, 4)); },
         "incomplete", 0, "stopped after 4 of the 7 bytes of the entry command (idle time-out)"},
        {"part of the unlock text",
         [](Checker& c, Host& h) {
             h.Cycle(c, h.entry);
             // Long enough to satisfy the pause after the entry command. A shorter wait would add
             // a violation and turn the verdict from incomplete to fault.
             h.Wait(10.5);
             h.Cycle(c, h.unlock.substr(0, 10));
         },
         "incomplete", 0, "after 10 of the 18 bytes of the unlock text"},
        {"a stop during the erase",
         [](Checker& c, Host& h) {
             h.Cycle(c, h.entry);
             h.Wait(10.5);
             h.Cycle(c, h.unlock);
         },
         "incomplete", 0, "during the erase: no firmware line came"},
        {"a half line at the end",
         [](Checker& c, Host& h) {
             h.lines = Firmware(3);
             // Replaces the end-of-file record, so the three data lines are whole and the run
             // breaks off inside the fourth.
             h.lines.back() = h.lines[2].substr(0, 12);  // line 4: 12 bytes, no line feed
             h.Play(c);
         },
         "incomplete", 4, "line 4 stopped after 12 bytes, without its line feed (idle time-out)"},
        {"no end-of-file record",
         [](Checker& c, Host& h) {
             h.lines = Firmware(3);
             h.lines.pop_back();
             h.Play(c);
         },
         "incomplete", 3, "stopped after line 3, before the end-of-file record"},
        {"a fault, then a stop",
         [](Checker& c, Host& h) {
             h.lines = Firmware(3);
             h.lines.pop_back();
             h.linePauseMs = 20;
             h.Play(c);
         },
         "fault", 3, "before the end-of-file record"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Checker c(Settings());
        Host host;
        k.play(c, host);
        // Tells the checker that no more will come. For a run cut short this adds the incomplete
        // violation, with the given reason in its text.
        c.Finish("idle time-out");
        EXPECT_FALSE(c.Clean());
        EXPECT_EQ(vksim::Verdict(c), k.verdict);
        ASSERT_FALSE(c.summary().violations.empty());
        // The stop is recorded at the end, after any earlier faults, hence back() here where the
        // fault cases use front().
        const vksim::Violation& v = c.summary().violations.back();
        EXPECT_TRUE(v.incomplete);
        EXPECT_EQ(v.line, k.line) << v.what;
        EXPECT_NE(v.what.find(k.what), std::string::npos) << v.what;
        const std::string json =
            vksim::ReportJson(c, {"pty", "idle time-out", 1'000'000, 1'000, "", 0});
        EXPECT_NE(json.find("\"kind\": \"incomplete\""), std::string::npos);
    }
}

// The counterpart of the runs that stop short: once the end-of-file record has been seen, Finish
// adds no violation.
TEST(SimChecker, ACompleteDownloadNeedsNoWordAtItsEnd) {
    Checker c(Settings());
    Host host;
    host.lines = Firmware(2);
    host.Play(c);
    c.Finish("end-of-file record");
    EXPECT_TRUE(c.Clean());
    EXPECT_TRUE(c.summary().violations.empty());
}

TEST(SimChecker, AddressRecordsPlaceTheData) {
    Checker c(Settings());
    Host host;
    // The type 4 record sets the base to 0x0001 << 16, so 0xAA and 0xBB land at 0x10010 and
    // 0x10011. The type 2 record then replaces that base and does not add to it.
    host.lines = {HexRecord(0, 4, {0x00, 0x01}), HexRecord(0x0010, 0, {0xAA, 0xBB}),
                  HexRecord(0, 2, {0x10, 0x00}), HexRecord(0x0004, 0, {0xCC}), HexRecord(0, 1, {})};
    host.Play(c);
    EXPECT_TRUE(c.Clean());
    EXPECT_EQ(c.image().Low(), 0x10004u);  // segment 0x1000 << 4, plus 4
    EXPECT_EQ(c.image().High(), 0x10011u);
    // Size counts the bytes that were written. The span from Low to High, both included, is 14
    // addresses, with a gap between 0x10004 and 0x10010.
    EXPECT_EQ(c.image().Size(), 3u);
}

constexpr std::uint8_t kByte[] = {0x2A};

// Drives the checker directly, because Host plays well-formed cycles and could not produce these
// orders of calls.
TEST(SimChecker, CycleRules) {
    struct Case {
        const char* name;
        void (*play)(Checker&);
        const char* what;
    };
    const Case cases[] = {
        {"write while closed", [](Checker& c) { c.Write(0, kByte, 1); }, "port was closed"},
        {"two writes in one open",
         [](Checker& c) {
             c.Open(0);
             c.Dtr(1, true);
             c.Write(2, kByte, 1);
             c.Write(3, kByte, 1);
         },
         "second write in one open"},
        {"closed with DTR raised",
         [](Checker& c) {
             c.Open(0);
             c.Dtr(1, true);
             c.Close(2);
         },
         "closed with DTR raised"},
        {"second open", [](Checker& c) { c.OpenRefused(0); }, "second open"},
    };
    for (const Case& k : cases) {
        Checker c(Settings());
        k.play(c);
        ASSERT_FALSE(c.summary().violations.empty()) << k.name;
        EXPECT_NE(c.summary().violations[0].what.find(k.what), std::string::npos) << k.name;
    }
}

// A read that spans several writes hides their sizes, so the checker can fault it only when the
// bytes cannot fit: 60 bytes may be 30 and 30, but of 61 one write must have had at least 31.
TEST(SimChecker, WritesThatRanTogetherAreJudgedByTheirShare) {
    for (const auto& [size, writes, faults] :
         {std::tuple{44u, 2, false}, std::tuple{60u, 2, false}, std::tuple{61u, 2, true}}) {
        Checker c(Settings(false));
        // The colons are filler and not a valid entry command, so other violations may turn up.
        // The loop below looks for the size rule alone.
        const std::vector<std::uint8_t> bytes(size, ':');
        c.Open(0);
        c.WriteCall(1);
        c.Close(2);
        c.Open(3);
        c.WriteCall(4);
        // The first stamp belongs to the first write and the last stamp to the second. Each stamp
        // is a time and its slack.
        c.Bytes({1, 0}, {4, 0}, bytes.data(), bytes.size(), writes);
        c.Close(5);
        EXPECT_EQ(c.summary().mergedReads, 1);
        EXPECT_EQ(c.summary().writes, writes);
        EXPECT_EQ(c.summary().writeCycles, 2);
        bool tooLong = false;
        for (const auto& v : c.summary().violations) {
            tooLong = tooLong || v.what.find("more than 30") != std::string::npos;
        }
        EXPECT_EQ(tooLong, faults) << size;
    }
}

// On a pseudo-terminal each stamp is known only to within its slack: a pause
// that seems short is a fault only when it is short even if the earlier
// stamp was late by all of its slack; otherwise its timing is not confirmed.
class SimCheckerSlack : public ::testing::Test {
protected:
    // Entry command, unlock text and line 1 on time; line 2 `pauseUs` after
    // the stamp of line 1's end, which may be late by `slackUs`.
    static void Play(Checker& c, Micros pauseUs, Micros slackUs) {
        const std::string entry = support::AsText(support::kEntryBytes);
        const std::vector<std::string> lines = Firmware(2);
        Micros t = 0;
        // Plays the given number of opens and closes at the present t, but hands over all bytes in
        // the first, as a reader does that gets several writes at once. It holds t by reference,
        // so each call uses the clock as last moved.
        const auto cycle = [&c, &t](const std::string& bytes, Stamp first, Stamp last, int writes) {
            for (int i = 0; i < writes; ++i) {
                c.Open(t);
                c.WriteCall(t);
                if (i == 0) {
                    c.Bytes(first, last, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            bytes.size(), writes);
                }
                c.Close(t);
            }
        };
        cycle(entry, {t, 0}, {t, 0}, 1);
        t += 10'500;
        cycle(kUnlock, {t, 0}, {t, 0}, 1);
        t += 1'060'000;
        cycle(lines[0], {t, 0}, {t + 100, slackUs}, 2);
        t += 100 + pauseUs;
        cycle(lines[1], {t, 0}, {t + 100, 0}, 2);
        t += 100 + 35'000;
        cycle(lines[2], {t, 0}, {t, 0}, 1);  // the end-of-file record
    }
    static bool HasNote(const std::vector<vksim::Violation>& notes, const char* text) {
        for (const auto& n : notes) {
            if (n.line == 1 && n.what.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// The slack is added to the pause as read before it is called short: 25,000 + 3,900 = 28,900 us is
// still a fault, while 25,000 + 4,500 = 29,500 us is past the 29 ms limit and becomes unconfirmed.
TEST_F(SimCheckerSlack, APauseIsAFaultOnlyWhenShortBeyondTheSlackOfItsStamps) {
    const struct {
        Micros pauseUs, slackUs;
        bool fault, unconfirmed;
    } cases[] = {
        {25'000, 0, true, false},       // 5 ms short, stamped exactly
        {28'000, 0, true, false},       // 2 ms short, stamped exactly
        {25'000, 1'200, true, false},   // 5 ms short with an idle machine's slack
        {25'000, 3'900, true, false},   // still short by more than the tolerance
        {25'000, 4'500, false, true},   // may have lasted 29.5 ms
        {20'000, 25'000, false, true},  // a reader held up for 25 ms can say nothing
        {29'000, 0, false, false},      // within the tolerance
        {30'200, 8'000, false, false},  // long enough as read: slack changes nothing
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.pauseUs) + " us, slack " + std::to_string(k.slackUs));
        Checker c(Settings(false));
        Play(c, k.pauseUs, k.slackUs);
        // A timing fault does not stop the checker, which still follows the download to its
        // end-of-file record.
        EXPECT_EQ(c.phase(), vksim::Phase::Done);
        // The shortest pause is kept as read, without the slack, even when it could not be
        // confirmed.
        EXPECT_EQ(c.summary().linePause.shortestUs, k.pauseUs);
        EXPECT_EQ(HasNote(c.summary().violations, "the pause after line 1 was"), k.fault);
        EXPECT_EQ(HasNote(c.summary().unconfirmed, "the pause after line 1 was"), k.unconfirmed);
        // An unconfirmed pause goes into a list of its own and leaves the run clean.
        EXPECT_EQ(c.Clean(), !k.fault);
        EXPECT_EQ(c.summary().linePause.unconfirmed, k.unconfirmed ? 1 : 0);
        // The shortest the display stands by leaves out a pause it could not
        // confirm (the pause after the end-of-file's line is 35 ms).
        EXPECT_EQ(c.summary().linePause.confirmedShortestUs,
                  k.unconfirmed || k.fault ? 35'000 : k.pauseUs);
    }
}

TEST_F(SimCheckerSlack, AnUnconfirmedPauseIsNotedBesideACleanVerdict) {
    Checker c(Settings(false));
    // Read as 25 ms with 6 ms of slack, so the pause may have lasted 31 ms, and the reports must
    // carry both figures.
    Play(c, 25'000, 6'000);
    const vksim::ReportContext pty{"pty", "end-of-file record",        1'000'000,
                                   1'000, "real-time, level 99 of 99", 1};
    EXPECT_EQ(vksim::Verdict(c), "clean");
    EXPECT_EQ(vksim::TimingSummary(c, pty), "within 6.0 ms, read on a pseudo-terminal");
    const std::string json = vksim::ReportJson(c, pty);
    EXPECT_NE(json.find("\"confirmed\": false"), std::string::npos);
    EXPECT_NE(json.find("\"note\": \"timing not confirmed (pseudo-terminal delay up to 6.0 ms)\""),
              std::string::npos);
    EXPECT_NE(json.find("may have lasted 31.0 ms"), std::string::npos) << json;
    EXPECT_NE(json.find("\"shortest_ms\": 25.000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"shortest_confirmed_ms\": 35.000"), std::string::npos) << json;
    const std::string text = vksim::HumanSummary(c, pty);
    EXPECT_NE(text.find("vk2200-sim: clean download"), std::string::npos);
    EXPECT_NE(text.find("timing not confirmed (pseudo-terminal delay up to 6.0 ms)"),
              std::string::npos);

    // The same reports for a run with exact stamps: Write takes a single time and no slack, so the
    // timing counts as confirmed.
    Checker exact(Settings());
    Host host;
    host.lines = Firmware(2);
    host.Play(exact);
    const vksim::ReportContext record{"record", "end-of-file record", 1'000'000, 1'000, "", 0};
    EXPECT_EQ(vksim::TimingSummary(exact, record), "exact, from the driver's stamps");
    EXPECT_NE(vksim::ReportJson(exact, record).find("\"confirmed\": true"), std::string::npos);
}

// Bytes of several lines that came in one read: where one line ended and
// the next began is known only within the span of their writes.
TEST_F(SimCheckerSlack, LinesThatCameAsOneAreJudgedByTheSpanOfTheirWrites) {
    // Both lines arrive in one read, so the pause between them reads as 0 ms. Writes spread over
    // 40 ms leave room for a 30 ms pause, which makes it unconfirmed; 12 ms cannot hold one, which
    // makes it a fault.
    for (const auto& [spanUs, fault] : {std::pair{40'000, false}, std::pair{12'000, true}}) {
        Checker merged(Settings(false));
        const std::string entry = support::AsText(support::kEntryBytes);
        const std::vector<std::string> lines = Firmware(2);
        const std::string both = lines[0] + lines[1];
        merged.Open(0);
        merged.WriteCall(0);
        merged.Bytes({0, 0}, {0, 0}, reinterpret_cast<const std::uint8_t*>(entry.data()), 7, 1);
        merged.Close(0);
        merged.Open(10'500);
        merged.WriteCall(10'500);
        merged.Bytes({10'500, 0}, {10'500, 0}, reinterpret_cast<const std::uint8_t*>(kUnlock), 18,
                     1);
        merged.Close(10'500);
        // Leaves 1,089.5 ms after the unlock text, more than the erase wait needs.
        const Micros first = 1'100'000;
        merged.Open(first);
        merged.WriteCall(first);
        // Two lines of 44 bytes, two writes each, so 88 bytes in four writes: 22 bytes a write on
        // average, which keeps the size rule out of this test.
        merged.Bytes({first, 0}, {first + spanUs, 0},
                     reinterpret_cast<const std::uint8_t*>(both.data()), both.size(), 4);
        EXPECT_EQ(merged.LinesCompleted(), 2);
        EXPECT_EQ(HasNote(merged.summary().violations, "the pause after line 1 was 0.0 ms"), fault)
            << spanUs;
        EXPECT_EQ(HasNote(merged.summary().unconfirmed, "the pause after line 1 was 0.0 ms"),
                  !fault)
            << spanUs;
    }
}

TEST(SimChecker, ReportNeverHoldsTheUnlockText) {
    Checker c(Settings());
    Host host;
    host.lines = Firmware(2);
    host.unlock[0] ^= 1;  // even a near miss is not echoed
    host.Play(c);
    vksim::ReportContext context{"record", "idle time-out", 1'000'000, 1'000, "", 0};
    const std::string json = vksim::ReportJson(c, context);
    const std::string text = vksim::HumanSummary(c, context);
    EXPECT_NE(json.find("\"unlock_match\": false"), std::string::npos);
    EXPECT_EQ(json.find(host.unlock), std::string::npos);
    // The host's text differs from the right one in its first character alone, so searching for
    // the 17 characters after it would find either text in the report.
    EXPECT_EQ(json.find(kUnlock + 1), std::string::npos);
    EXPECT_EQ(text.find(kUnlock + 1), std::string::npos);
}

}  // namespace
