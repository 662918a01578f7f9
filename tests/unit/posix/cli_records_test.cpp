// The station's records in a database (--db) on an in-memory one: each
// record kept after the log's and before "completed", a record it cannot
// keep, the server's news, the serials completed in earlier runs; and the
// records command: its options, its three formats, an import. On Linux
// alone: the Windows program keeps no records database.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/base/exit_status.h"
#include "cli/base/options.h"
#include "cli/batch/scan_binder.h"
#include "cli/records/record_sink.h"
#include "cli/run/records_command.h"
#include "tests/fakes/fake_records.h"
#include "tests/fakes/fake_text_input.h"
#include "tests/unit/support/station_fixture.h"

namespace cli_test {
namespace {

// An empty part counts as found, since find returns 0 for it.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search resumes one character after the last hit, so overlapping occurrences count too: "aa"
// is found twice in "aaa". The expected texts in these tests do not overlap themselves, so for
// them the result is the number of times the line was printed.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Pulls a string value out of a JSON line with a pattern instead of a parser. The value ends at
// the next double quote, so one holding an escaped quote would come back cut. A field that is
// absent, or whose value is a bare number, gives an empty string. The name goes into the pattern
// as it is and must hold no regex characters.
std::string Field(const std::string& line, const std::string& name) {
    const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
}

// Puts the fake record store and a scripted scanner on top of the platform that CliParallel sets
// up. The store belongs to the fixture and not to a run, so records and failure settings carry
// over from one Run to the next within a test until the test changes them.
class StationRecords : public CliParallel {
protected:
    StationRecords() {
        // The earlier configure is copied before the member is overwritten. The new function calls
        // that copy first and then replaces the recorder and the scanner. Calling the member
        // itself from inside would recurse without end.
        const auto base = configure;
        configure = [this, base](cli::Platform& p) {
            base(p);
            fake::UseRecordStore(p, store, clock);
            // The script is looked up when the program opens the scanner, not when the fixture is
            // built, so a test may point scanScript elsewhere up to its Run.
            p.openScanInput = [this](const CString&, std::string&) {
                return std::unique_ptr<fw::ITextInput>(std::make_unique<Forward>(*scanScript));
            };
        };
    }
    // The ids in the order the records were kept, so that a comparison with the log checks the
    // order as well as the contents.
    std::vector<std::string> StoredIds() const {
        std::vector<std::string> ids;
        for (const cli::DownloadRecord& r : store.records) ids.push_back(r.recordId);
        return ids;
    }

    fake::RecordStore store;
    fake::ScriptedScans scans{clock};
    // Not owned. Whatever it points to must live until the Run that reads it has ended.
    fake::ScriptedScans* scanScript = &scans;  // what the scanner sends

private:
    // The program takes ownership of its text input through a unique_ptr and destroys it, while
    // the script must stay with the test. This wrapper is what gets destroyed; it holds a
    // reference and passes the calls on.
    struct Forward : fw::ITextInput {
        explicit Forward(fake::ScriptedScans& to) : s(to) {}
        std::string Take() override { return s.Take(); }
        bool Ended(std::string& why) override { return s.Ended(why); }
        fake::ScriptedScans& s;
    };
};

// Three ports with --log and --db: both take every record, the same; each
// is kept before its summary says "completed".
TEST_F(StationRecords, EveryRecordGoesToTheLogAndTheDatabaseBeforeItsSummary) {
    // Holds, for each record kept, how many "completed" summaries were already in the output at
    // that moment.
    std::vector<std::size_t> completedBefore;
    store.onKeep = [this, &completedBefore](const cli::DownloadRecord&) {
        completedBefore.push_back(Count(out, ": completed USA_V1.C1F"));
    };
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "-p", "/dev/ttyUSB2", "--log",
                   "log.jsonl", "--db", "sqlite:line3.db"}),
              cli::kExitCompleted)
        << err;
    EXPECT_EQ(store.opened, std::vector<std::string>{"sqlite:line3.db"});
    // The first record finds no summary printed, the second finds one and the third two: each
    // record precedes its own summary, and the summary before it was already out. A program that
    // printed first and kept afterwards would give 1, 2, 3.
    EXPECT_EQ(completedBefore, (std::vector<std::size_t>{0, 1, 2}));
    std::vector<std::string> logIds;
    for (const std::string& line : LogLines()) logIds.push_back(Field(line, "record_id"));
    // Both sinks must hold the same ids in the same order. A record given a separate id for each
    // sink would fail here, and a later import of the log would then add it a second time.
    EXPECT_EQ(StoredIds(), logIds);
    ASSERT_EQ(store.records.size(), 3u);
    for (const cli::DownloadRecord& r : store.records) EXPECT_EQ(r.result, "completed");
}

// A record the database cannot keep is lost: status 8 with the reason, as
// for the log, which keeps it; a display that failed keeps its own status.
TEST_F(StationRecords, ARecordTheDatabaseCannotKeepIsStatusEight) {
    store.keepFails = "disk I/O error";
    // With 0 no write fails, so the lost record decides the status. With 5 a write to the display
    // fails as well, and that status wins over the lost record. The message about the record is
    // expected in both cases.
    const struct {
        int failWriteAt;
        int status;
    } cases[] = {{0, cli::kExitRecordLost}, {5, cli::kExitWriteFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failWriteAt);
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        comm.failWriteAt = c.failWriteAt;
        EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--db", "line3.db"}), c.status);
        // The database was given as the bare name line3.db; messages show it in its full form,
        // sqlite:line3.db.
        EXPECT_TRUE(Has(err,
                        "flashlyn-cli: cannot keep the record in the records database "
                        "sqlite:line3.db: disk I/O error; the record of this download is lost\n"))
            << err;
    }
    EXPECT_TRUE(store.records.empty());
}

// A port that did not open, and a command set the checks refused, are
// records too, in the database as in the log; a refused set's record the
// database cannot keep is said lost.
TEST_F(StationRecords, AFailedStartAndARefusedSetAreRecordsInTheDatabase) {
    // With no device present the port cannot open. The run still leaves one record, which carries
    // the same exit status the program returns and the same id as the log's line.
    comm.devices.clear();
    const int status = Run({"-q", "-p", "/dev/ttyUSB0", "--db", "line3.db", "--log", "log.jsonl"});
    EXPECT_EQ(status, cli::kExitPortFailed);
    ASSERT_EQ(store.records.size(), 1u) << err;
    EXPECT_EQ(store.records[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(store.records[0].exitStatus, status);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(Field(LogLines()[0], "record_id"), store.records[0].recordId);

    // G is no hexadecimal digit, so the fourth kept line fails the checks and the whole set is
    // refused before a port is used. Both ports are present this time, which leaves the set as the
    // sole reason for the failure.
    std::string bad = kept[3];
    bad[12] = 'G';
    files.Write("USA_V1.C1F", support::kAddressRecord + kept[0] + kept[1] + kept[2] + bad);
    comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    const std::vector<std::string> refused = {"-q",           "-p",   "/dev/ttyUSB0", "-p",
                                              "/dev/ttyUSB1", "--db", "line3.db"};
    EXPECT_EQ(Run(refused), cli::kExitLoadFailed);
    ASSERT_EQ(store.records.size(), 3u) << err;
    // Record 0 is still the one from the failed start above. The refused set adds one record for
    // each port named, in the order of the -p options.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(store.records[i].exitStatus, cli::kExitLoadFailed);
        EXPECT_EQ(store.records[i].port, i == 1 ? "/dev/ttyUSB0" : "/dev/ttyUSB1");
    }
    // A record lost here does not change the status: the refused set keeps kExitLoadFailed. The
    // message speaks of an attempt, where the one for a lost download speaks of a download. The
    // count stays at 3 because neither of the two new records was kept.
    store.keepFails = "database is locked";
    EXPECT_EQ(Run(refused), cli::kExitLoadFailed);
    EXPECT_TRUE(Has(err, "database is locked; the record of this attempt is lost\n")) << err;
    EXPECT_EQ(store.records.size(), 3u);
}

// A database that does not open, a URL with a password, or a build with no
// database stop the run with the reason before anything is sent.
TEST_F(StationRecords, ADatabaseThatCannotBeOpenedStopsTheRunBeforeAnythingIsSent) {
    // The case without a database has to come last: it wraps configure for good, so a case after
    // it would run without a recorder too.
    const struct {
        const char* url;
        std::string openFails;
        bool noDatabase;
        const char* said;
    } cases[] = {
        {"line3.db", "its schema is version 9, newer than this program's", false,
         "flashlyn-cli: cannot open the records database sqlite:line3.db: its schema is version "
         "9, newer than this program's\n"},
        {"postgresql://flash:secret@db/line3", "", false,
         "flashlyn-cli: --db: the URL holds a password"},
        {"line3.db", "", true,
         "flashlyn-cli: this program keeps no database: --db is in flashlyn-cli on Linux; a log "
         "joins one with 'flashlyn-cli records --import'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        store.openFails = c.openFails;
        if (c.noDatabase) {
            // Copied by value for the same reason as in the fixture's constructor: the new
            // function must call the old one and not itself.
            const auto base = configure;
            configure = [base](cli::Platform& p) {
                base(p);
                p.openRecorder = nullptr;
            };
        }
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--db", c.url}), cli::kExitUsage);
        EXPECT_TRUE(Has(err, c.said)) << err;
        // The URL with the password is refused, and the refusal must not print the password. The
        // check runs for the other cases too, where it holds trivially.
        EXPECT_FALSE(Has(err, "secret")) << err;
        EXPECT_TRUE(Opened().empty());
    }
}

// The server's news is said once each way, however often it is repeated.
TEST_F(StationRecords, TheServersNewsIsSaidOnceEachWay) {
    // Each entry gives the time, whether the server is up, the records waiting and the reason. The
    // times fall between displays: 5500 and 5600 lie between the first one's end at 5000 and the
    // second's start at 6000, and 10500 and 10600 lie between 10000 and 11000.
    store.newsAt = {{5500, false, 3, "connection refused"},
                    {5600, false, 4, "connection refused"},
                    {10500, true, 4, ""},
                    {10600, true, 0, ""}};
    DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 10000}, {11000, 0}});
    ASSERT_EQ(Run({"--wait", "--count", "3", "-q", "-p", "/dev/ttyUSB0", "--db",
                   "postgresql://flash@127.0.0.1/line3"}),
              cli::kExitCompleted)
        << err;
    // The count of 3 comes from the first report of the outage. The second report, with 4 waiting,
    // repeats a known state and prints nothing.
    const std::string down =
        "flashlyn-cli: the records database postgresql://flash@127.0.0.1/line3 does not answer "
        "(connection refused); 3 records wait in the spool meanwhile\n";
    // The count here is the 4 that came with the first report of the server being back, not the 3
    // named when it went away.
    const std::string up =
        "flashlyn-cli: the records database postgresql://flash@127.0.0.1/line3 answers again; "
        "the spool's 4 records go to it\n";
    EXPECT_EQ(Count(err, down), 1u) << err;
    EXPECT_EQ(Count(err, up), 1u) << err;
    // Looks for the shorter phrase, because a repeated report would carry the count 4 and so would
    // not match the full line above.
    EXPECT_EQ(Count(err, "does not answer"), 1u) << err;
    EXPECT_LT(err.find(down), err.find(up));
}

// The records still in the spool when the station ends are sent before the
// program goes, for a few seconds at most; what the server did not take is
// said, with where it goes from there.
TEST_F(StationRecords, TheSpoolIsFlushedAtTheEndAndWhatStaysIsSaid) {
    // Covers a flush that empties the spool and one that leaves 2 of its 3 records behind. The
    // reason is set in both cases, but the closing line may appear only when something was left.
    for (const std::size_t left : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(left);
        NewPort();
        // The store outlives the loop's runs, so the flushes of the previous case have to be
        // dropped before they are compared.
        store.flushes.clear();
        store.waiting = 3;
        store.leftByFlush = left;
        store.flushWhy = "2 records wait in the spool for 'postgresql://flash@127.0.0.1/line3': "
                         "connection refused";
        DisplaysAt("/dev/ttyUSB0", {{500, 0}});
        ASSERT_EQ(Run({"--wait", "--count", "1", "-q", "-p", "/dev/ttyUSB0", "--db",
                       "postgresql://flash@127.0.0.1/line3"}),
                  cli::kExitCompleted)
            << err;
        // Exactly one flush, with a limit of 3000 ms. A second flush, or one for each port, would
        // make the list longer.
        EXPECT_EQ(store.flushes, std::vector<std::int64_t>{3000});
        EXPECT_EQ(Count(err, "they go out at the next start or with 'flashlyn-cli records "
                             "--flush'"),
                  left == 0 ? 0u : 1u)
            << err;
    }
}

// A serial that completed in an earlier run is refused unless --rework;
// one the database cannot check is taken, and said once.
TEST_F(StationRecords, ASerialCompletedInAnEarlierRunIsRefusedUnlessReworked) {
    // The record of another run that the database already holds. Its start, 1797000000000 ms, is
    // the 2026-12-11T14:40:00.000Z that the refusal below must quote together with the unit and
    // the station.
    cli::DownloadRecord earlier;
    earlier.recordId = "earlier";
    earlier.unitSerial = "VK-0001";
    earlier.result = "completed";
    earlier.unit = 4;
    earlier.station = "line2";
    earlier.startUtcMs = 1797000000000;
    // Two displays take two serials. In the first case VK-0001 is refused, so VK-0002 and VK-0003
    // are used. With --rework, or when the database cannot answer, VK-0001 is taken, VK-0002
    // follows it and VK-0003 gets no display.
    const struct {
        bool rework;
        std::string unchecked;
        std::vector<std::string> serials;  // of the two records of the run
        bool refused;
    } cases[] = {
        {false, "", {"VK-0002", "VK-0003"}, true},
        {true, "", {"VK-0001", "VK-0002"}, false},
        {false, "server closed the connection", {"VK-0001", "VK-0002"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rework) + " " + c.unchecked);
        // Puts the store back to the one earlier record. The records of the run then stand at
        // index 1 and 2, which the checks at the end rely on.
        store.records = {earlier};
        store.unchecked = c.unchecked;
        store.asked.clear();
        NewPort();
        ScriptedDevices& line = DevicesByIdentity();
        // The port appears at 500, goes away at 6000 and comes back at 7000 under another
        // identity, so the station meets two displays on one port name.
        line.At(500, "/dev/ttyUSB0", "tty 0 a", false);
        line.At(6000, "/dev/ttyUSB0", false);
        line.At(7000, "/dev/ttyUSB0", "tty 0 b", false);
        // A fresh script for each case, so that its scans have not been taken yet. It lives until
        // the end of the loop body, which covers the Run that reads it through scanScript.
        fake::ScriptedScans script(clock);
        scanScript = &script;
        script.At(100, "VK-0001\nVK-0002\n");
        // Scanned while no display is there, between the first one's going at 6000 and the second
        // one's coming at 7000.
        script.At(6500, "VK-0003\n");
        // Two scripts now drive the run, so a wait has to wake at whichever event comes first,
        // that of the ports or that of the scanner. Following one script alone would let a wait
        // pass over the other's events.
        timers.wordAtNs = [&] { return std::min(line.NextWordNs(), script.NextNs()); };
        std::vector<std::string> args = {"--wait",       "--count",        "2",
                                         "--scan",       "--require-scan", "-p",
                                         "/dev/ttyUSB0", "--db",           "line3.db"};
        if (c.rework) args.push_back("--rework");
        ASSERT_EQ(Run(args), cli::kExitCompleted) << err;
        // Each serial is asked about once and in the order scanned, whatever the answer, including
        // the one that ends up without a display in the last two cases.
        EXPECT_EQ(store.asked, (std::vector<std::string>{"VK-0001", "VK-0002", "VK-0003"}));
        EXPECT_TRUE(Has(err, "flashlyn-cli: scanned VK-0001: checking the earlier runs\n")) << err;
        EXPECT_EQ(Has(err,
                      "scan 'VK-0001' refused: it completed in an earlier run (unit 4 on line2 "
                      "at 2026-12-11T14:40:00.000Z); --rework flashes it again\n"),
                  c.refused)
            << err;
        // In the case where the database cannot answer, three serials go unchecked and the warning
        // still appears once.
        EXPECT_EQ(Count(err, "cannot tell whether a serial completed in an earlier run"),
                  c.unchecked.empty() ? 0u : 1u)
            << err;
        ASSERT_EQ(store.records.size(), 3u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(store.records[i + 1].unitSerial, c.serials[i]);
            // The mark belongs to the serial and not to the run: VK-0002 is flashed with --rework
            // given as well, but it never completed before, so its record does not carry it.
            EXPECT_EQ(store.records[i + 1].rework, c.rework && c.serials[i] == "VK-0001");
        }
    }
}

// --- the records command -----------------------------------------------------------

// The options after "records", by the main parser's rules: shortened,
// "=", given twice, each value checked, and which go together.
TEST(RecordsOptions, EachOptionIsCheckedAndTheModesTakeOnlyTheirOwn) {
    // Shortened names are taken when a single option fits: "--uni" can only be --unit, as --until
    // differs at the next letter, while "--s" fits four options and is refused with their names.
    // --rework belongs to the main command and is unknown here.
    const struct {
        std::vector<std::string> args;
        const char* error;  // "": taken
    } cases[] = {
        {{"--db", "x.db"}, ""},
        {{"--db=x.db", "--uni", "SN1", "--format=csv"}, ""},
        {{"--db", "x.db", "--since", "2027-01-03", "--until", "2027-01-03T12:00:00.5Z"}, ""},
        {{"--db", "x.db", "--sha256", "AB12"}, ""},
        {{"--db", "x.db", "--import", "log.jsonl"}, ""},
        {{"--db", "x.db", "--flush", "--spool", "s.db"}, ""},
        {{"-h"}, ""},
        {{}, "records needs --db URL: the database to read"},
        {{"--unit", "SN1"}, "records needs --db URL: the database to read"},
        {{"--db", "x.db", "--db", "y.db"}, "option '--db' given twice"},
        {{"--db", "x.db", "--s", "1"},
         "option '--s' is ambiguous: it may be '--spool', '--sha256', "
         "'--station' or '--since'"},
        {{"--db", "x.db", "--rework"}, "unknown option '--rework'"},
        {{"--db", "x.db", "SN1"}, "unexpected argument 'SN1'"},
        {{"--db", "x.db", "--unit"}, "option '--unit' needs a value"},
        {{"--db", "x.db", "--flush=1"}, "option '--flush' takes no value"},
        {{"--db", "x.db", "--format", "xml"},
         "option '--format' takes table, json or csv, not 'xml'"},
        {{"--db", "x.db", "--sha256", "xyz"},
         "option '--sha256' takes the first hex digits of a SHA-256 (1 to 64), not 'xyz'"},
        {{"--db", "x.db", "--since", "2027-13-01"},
         "option '--since' takes a UTC time as the log writes it (2027-01-03T18:56:00Z) or a date "
         "(2027-01-03), not '2027-13-01'"},
        {{"--db", "x.db", "--until", "yesterday"},
         "option '--until' takes a UTC time as the log writes it (2027-01-03T18:56:00Z) or a date "
         "(2027-01-03), not 'yesterday'"},
        {{"--db", "x.db", "--since", "2027-01-03", "--until", "2027-01-02"},
         "option '--until' names a time before that of '--since'"},
        {{"--db", "x.db", "--import", "l", "--unit", "SN1"},
         "option '--unit' cannot go with '--import'"},
        {{"--db", "x.db", "--flush", "--format", "csv"},
         "option '--format' cannot go with '--flush'"},
        {{"--db", "x.db", "--spool", "s.db"}, "option '--spool' goes with '--flush'"},
        {{"--help", "--db", "x.db"}, "option '--db' cannot go with '--help'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const cli::RecordsParseResult r = cli::ParseRecordsOptions(c.args);
        // The two results must agree: ok is true exactly when there is no error text.
        EXPECT_EQ(r.ok, std::string(c.error).empty());
        EXPECT_EQ(r.error, c.error);
    }
    const cli::RecordsParseResult r = cli::ParseRecordsOptions(
        {"--db=x.db", "--sha256", "AB12", "--since", "2027-01-03", "--until",
         "2027-01-03T12:00:00.5Z", "--format", "json", "--lot", "L 7"});
    ASSERT_TRUE(r.ok);
    // The digits are turned to lower case, the form in which the records hold the hash; the filter
    // was given as AB12.
    EXPECT_EQ(r.options.sha256, "ab12");
    // A date alone means its midnight in UTC: 2027-01-03 is 1798934400000 ms.
    EXPECT_EQ(r.options.sinceUtcMs, 1798934400000);
    // Twelve hours are 43200000 ms and the fraction .5 is 500 ms, so a fraction with one digit is
    // read as tenths of a second and not as 5 ms.
    EXPECT_EQ(r.options.untilUtcMs, 1798934400000 + 12 * 3600000 + 500);
    EXPECT_EQ(r.options.format, cli::RecordsFormat::Json);
    EXPECT_EQ(r.options.lot, "L 7");
}

// A completed record that differs by n alone. It starts n minutes after 2027-01-03T00:00:00Z, and
// its end agrees with its duration of 4321 ms. Use n from 0 to 9: the digit completes the last
// group of the record id, and a second digit would make the id too long.
cli::DownloadRecord Sample(int n) {
    cli::DownloadRecord r;
    r.startUtcMs = 1798934400000 + n * 60000;
    r.endUtcMs = r.startUtcMs + 4321;
    r.port = "/dev/ttyUSB" + std::to_string(n);
    r.file = "USA_V1.C1F";
    r.fileBytes = 1234;
    r.fileSha256 = std::string(64, 'a');
    r.keptLines = 12;
    r.bytesWritten = 999;
    r.imageCrc32 = 0x0a1b2c3d;
    r.durationMs = 4321;
    r.result = "completed";
    r.unit = n;
    r.host = "line3-pc";
    r.version = "1.0";
    r.recordId = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
    r.runId = "run";
    r.station = "S1";
    r.unitSerial = "SN" + std::to_string(n);
    r.release = "2.3";
    return r;
}

// The records command needs no station, so this fixture sets configure outright where
// StationRecords wraps it. The store is thus the one thing added to the platform, and clearing
// configure gives a program without a database.
class RecordsCommand : public CliRun {
protected:
    RecordsCommand() {
        configure = [this](cli::Platform& p) { fake::UseRecordStore(p, store, clock); };
    }
    fake::RecordStore store;
};

// Each format as `records` writes it: JSON Lines are the log's own lines;
// CSV quotes what needs it; the table on a terminal, JSON otherwise; the
// filters reach the database.
TEST_F(RecordsCommand, EachFormatShowsTheRecordsTheFiltersMatch) {
    store.records = {Sample(1), Sample(2)};
    // Holds a comma, double quotes and a line break, the characters that force a CSV field into
    // quotes.
    store.records[1].reason = "the display said \"no\", then\nnothing";
    store.records[1].result = "display lost";
    // Optional values are cleared here and below, to show that CSV leaves their columns empty
    // instead of writing 0.
    store.records[1].imageCrc32.reset();
    store.records[1].unit.reset();
    store.records[1].release.clear();

    // Without --format and with the output not on a terminal, the command writes JSON Lines.
    ASSERT_EQ(Run({"records", "--db", "line3.db"}), cli::kExitCompleted) << err;
    EXPECT_EQ(out, cli::JsonLine(store.records[0]) + cli::JsonLine(store.records[1]));

    ASSERT_EQ(Run({"records", "--db", "line3.db", "--format", "csv", "--result", "display lost"}),
              cli::kExitCompleted);
    const std::string header =
        "start,end,port,file,file_name_hex,file_bytes,file_sha256,kept_lines,bytes_written,"
        "image_crc32,duration_ms,result,exit_status,failed_line,reason,unit,host,version,"
        "port_by_id,usb_serial,force,record_id,run_id,station,operator,lot,unit_serial,rework,"
        "release\r\n";
    // The quotes inside the reason are doubled and its line break stays as it is, while the rows
    // themselves end in CR LF. The empty columns are the values this record lacks: the CRC after
    // 999, for instance, and the release just before the row's end. The exit status is a plain
    // number and shows as 0.
    EXPECT_EQ(out, header +
                       "2027-01-03T00:02:00.000Z,2027-01-03T00:02:04.321Z,/dev/ttyUSB2,USA_V1.C1F,,"
                       "1234," +
                       std::string(64, 'a') +
                       ",12,999,,4321,display lost,0,,"
                       "\"the display said \"\"no\"\", then\nnothing\",,line3-pc,1.0,,,false,"
                       "00000000-0000-4000-8000-000000000002,run,S1,,,SN2,false,\r\n");

    terminal = true;
    // The --unit filter compares the unit's serial, SN1, which the table shows under SERIAL; the
    // column UNIT holds the number within the run.
    ASSERT_EQ(Run({"records", "--db", "line3.db", "--unit", "SN1"}), cli::kExitCompleted);
    // The table shortens what the other formats give in full: the start loses its milliseconds and
    // the hash is cut to 12 digits.
    EXPECT_EQ(out,
              "START                 STATION  UNIT  SERIAL  PORT          FILE        "
              "SHA-256       RELEASE  RESULT\n"
              "2027-01-03T00:01:00Z  S1       1     SN1     /dev/ttyUSB1  USA_V1.C1F  "
              "aaaaaaaaaaaa  2.3      completed\n");
    // Finding nothing is no failure. The output stays empty, without even the table's heading, and
    // the notice goes to standard error, so a program reading the output sees no stray text.
    ASSERT_EQ(Run({"records", "--db", "line3.db", "--release", "9.9"}), cli::kExitCompleted);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(Has(err, "no record matches")) << err;
    terminal = false;

    // The limit of 00:01:30 lies between the two starts, 00:01:00 and 00:02:00. The station fits
    // both records, so the time alone leaves the second.
    ASSERT_EQ(
        Run({"records", "--db", "line3.db", "--station", "S1", "--since", "2027-01-03T00:01:30Z"}),
        cli::kExitCompleted);
    EXPECT_EQ(out, cli::JsonLine(store.records[1]));

    store.openFails = "unable to open database file";
    EXPECT_EQ(Run({"records", "--db", "nowhere/line3.db"}), cli::kExitUsage);
    EXPECT_EQ(err,
              "flashlyn-cli: cannot open the records database sqlite:nowhere/line3.db: unable to "
              "open database file\n");
    EXPECT_EQ(Run({"records", "--db", "line3.db", "--format", "xml"}), cli::kExitUsage);
    // A mistake in the options points to the help of the records command, not to that of the main
    // program.
    EXPECT_TRUE(Has(err, "Try 'flashlyn-cli records --help' for more.\n")) << err;

    // A build that keeps no database says where one is.
    configure = nullptr;
    // With configure cleared the platform has no recorder, and the command stops with the usage
    // status before it looks for the file.
    EXPECT_EQ(Run({"records", "--db", "line3.db"}), cli::kExitUsage);
    EXPECT_EQ(err,
              "flashlyn-cli: this program keeps no database: records is in flashlyn-cli on "
              "Linux; a log joins one with 'flashlyn-cli records --import'\n");
}

// A log imported twice adds its records once: those with an id by it,
// those without by the id their content gives; each line refused is named
// with its number and why.
TEST_F(RecordsCommand, ALogImportedTwiceAddsNothingTheSecondTime) {
    // The second good line has no id, so the import has to make one from the record's content.
    cli::DownloadRecord withoutId = Sample(2);
    withoutId.recordId.clear();
    std::string noId = cli::JsonLine(withoutId);
    noId.pop_back();
    // Two good lines, then seven bad ones, each with one fault: no JSON, a field given twice, a
    // start without milliseconds, no end, an unknown field, and two units out of range.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds, and 4294967296 is
    // 2^32, one more than 32 bits hold. The form "00:00:00Z" is refused here although --since
    // takes it.
    const std::string log = cli::JsonLine(Sample(1)) + noId + "\n" + "not json\n" +
                            "{\"start\":\"2027-01-03T00:00:00.000Z\",\"end\":\"2027-01-03T00:00:"
                            "00.000Z\",\"port\":\"a\",\"result\":\"completed\",\"port\":\"b\"}\n" +
                            "{\"start\":\"2027-01-03T00:00:00Z\",\"end\":\"2027-01-03T00:00:00."
                            "000Z\",\"port\":\"a\",\"result\":\"completed\"}\n" +
                            "{\"start\":\"2027-01-03T00:00:00.000Z\",\"port\":\"a\"}\n" +
                            "{\"start\":\"2027-01-03T00:00:00.000Z\",\"end\":\"2027-01-03T00:00:"
                            "00.000Z\",\"port\":\"a\",\"result\":\"completed\",\"colour\":1}\n" +
                            "{\"start\":\"2027-01-03T00:00:00.000Z\",\"end\":\"2027-01-03T00:00:"
                            "00.000Z\",\"port\":\"a\",\"result\":\"completed\",\"unit\":"
                            "9223372036854775808}\n" +
                            "{\"start\":\"2027-01-03T00:00:00.000Z\",\"end\":\"2027-01-03T00:00:"
                            "00.000Z\",\"port\":\"a\",\"result\":\"completed\",\"unit\":"
                            "4294967296}\n";
    files.Write("line3.jsonl", log);
    // Refused lines do not stop the import or change its status: the good ones are added and the
    // rest are reported.
    ASSERT_EQ(Run({"records", "--db", "line3.db", "--import", "line3.jsonl"}), cli::kExitCompleted)
        << err;
    EXPECT_EQ(out,
              "flashlyn-cli: line3.jsonl: 2 records read, 2 added, 0 there already, 7 lines "
              "refused\n");
    // Line numbers count the lines of the file from 1, good ones included, so the first bad line
    // is 3. The two lines with a unit out of range are checked through the total of 7 alone.
    for (const char* refused :
         {"line 3 refused: no JSON\n", "line 4 refused: the field 'port' is given twice\n",
          "line 5 refused: the field 'start' holds no value of its kind\n",
          "line 6 refused: no field 'end'\n", "line 7 refused: no field of the log: 'colour'\n"})
        EXPECT_TRUE(Has(err, std::string("flashlyn-cli: line3.jsonl: ") + refused)) << err;
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(cli::JsonLine(store.records[0]), cli::JsonLine(Sample(1)));
    const std::string derived = store.records[1].recordId;
    // The id has the form of a UUID of version 8, the version for ids of a program's own making:
    // the third group starts with 8 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        derived, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << derived;
    // Taking the made id off again must give back the line that was imported, which shows that the
    // import changed nothing else.
    cli::DownloadRecord back = store.records[1];
    back.recordId.clear();
    EXPECT_EQ(cli::JsonLine(back), cli::JsonLine(withoutId));

    ASSERT_EQ(Run({"records", "--db", "line3.db", "--import", "line3.jsonl"}), cli::kExitCompleted);
    EXPECT_EQ(out,
              "flashlyn-cli: line3.jsonl: 2 records read, 0 added, 2 there already, 7 lines "
              "refused\n");
    EXPECT_EQ(store.records.size(), 2u);
    // The id depends on the content alone. If it held anything random or the time of the import,
    // the second import would add the record again under a new id.
    EXPECT_EQ(store.records[1].recordId, derived);

    // Another record gets another id; a database that refuses the batch adds none.
    cli::DownloadRecord other = withoutId;
    // One differing field is enough for another id, so two records alike except for the serial are
    // not taken for one.
    other.unitSerial = "SN9";
    EXPECT_NE(cli::DerivedRecordId(other), derived);
    store.addFails = "constraint failed";
    EXPECT_EQ(Run({"records", "--db", "line3.db", "--import", "line3.jsonl"}), cli::kExitUsage);
    EXPECT_TRUE(Has(err, "cannot add the records of 'line3.jsonl': constraint failed")) << err;
    EXPECT_EQ(Run({"records", "--db", "line3.db", "--import", "missing.jsonl"}), cli::kExitUsage);
    EXPECT_TRUE(Has(err, "cannot read the log 'missing.jsonl'")) << err;
}

// A name that is no UTF-8 comes back to its bytes through file_name_hex.
TEST_F(RecordsCommand, AnImportedNameThatIsNoUtf8KeepsItsBytes) {
    cli::DownloadRecord r = Sample(3);
    // The byte FC is u with diaeresis in Latin-1 and cannot occur in UTF-8. The escape ends before
    // the N, which is no hex digit; a letter from A to F in its place would be read as part of the
    // escape.
    r.file = "M\xfcNCHEN_V1.C1F";
    files.Write("l.jsonl", cli::JsonLine(r));
    ASSERT_EQ(Run({"records", "--db", "line3.db", "--import", "l.jsonl"}), cli::kExitCompleted)
        << err;
    ASSERT_EQ(store.records.size(), 1u);
    EXPECT_EQ(store.records[0].file, r.file);
    // Comparing whole lines also shows that the name is written out again in the same two forms,
    // the readable one and the hex one.
    EXPECT_EQ(cli::JsonLine(store.records[0]), cli::JsonLine(r));
}

// Serials being checked bind in the order scanned, whichever answer comes
// first; one answered as completed before is refused in its turn, and a
// serial of this run keeps this run's rules.
TEST(ScanBinderChecks, SerialsBeingCheckedBindInTheOrderScanned) {
    // The first flag is --rework, off here; the second makes the binder have serials checked
    // against earlier runs before it binds them.
    cli::ScanBinder binder(false, true);
    const auto name = [](std::size_t port) { return "port " + std::to_string(port); };
    const auto take = [&](const std::string& serial) { return binder.Take({serial, false}, name); };
    // Port 0 waits for a serial from the start, yet A is not bound to it at once: a serial still
    // being checked must not reach a port.
    binder.Hold(0);
    using Kind = cli::ScanBinder::Scan::Kind;
    EXPECT_EQ(take("A").kind, Kind::Checking);
    EXPECT_EQ(take("B").kind, Kind::Checking);
    EXPECT_EQ(take("C").kind, Kind::Checking);
    const cli::ScanBinder::Scan again = take("B");
    EXPECT_EQ(again.kind, Kind::Refused);
    EXPECT_EQ(again.why, "it was scanned already and is being checked");

    // The answer for B is kept but releases nothing, because A was scanned first and is still
    // unanswered. Binding B now would give port 0 to a serial out of its turn.
    EXPECT_TRUE(binder.Answered("B", std::nullopt).empty()) << "A was scanned before";
    const std::vector<cli::ScanBinder::Scan> turn =
        binder.Answered("A", std::string("unit 2 on S1 at then"));
    // The answer for A settles two serials: A is refused for its earlier completion, and B,
    // answered before, moves up and takes port 0. C is not among them, as its own answer is still
    // to come.
    ASSERT_EQ(turn.size(), 2u);
    EXPECT_EQ(turn[0].kind, Kind::Refused);
    EXPECT_EQ(turn[0].why,
              "it completed in an earlier run (unit 2 on S1 at then); --rework "
              "flashes it again");
    EXPECT_EQ(turn[1].kind, Kind::Bound);
    EXPECT_EQ(turn[1].serial, "B");
    EXPECT_EQ(turn[1].port, 0u);
    EXPECT_FALSE(binder.ReworkOf(0));
    // B has taken the one port held, so C passes its check but finds no port and waits for the
    // next.
    const std::vector<cli::ScanBinder::Scan> last = binder.Answered("C", std::nullopt);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].kind, Kind::Waiting);
    EXPECT_EQ(std::vector<std::string>(binder.Waiting().begin(), binder.Waiting().end()),
              std::vector<std::string>{"C"});

    // B completes in this run: scanned again, it is refused at once, unasked.
    binder.Finished(0, true, 1);
    const cli::ScanBinder::Scan repeat = take("B");
    EXPECT_EQ(repeat.kind, Kind::Refused);
    EXPECT_EQ(repeat.why, "unit 1 of this run completed with it; --rework flashes it again");

    // With --rework a serial of an earlier run is taken, as a rework.
    cli::ScanBinder rework(true, true);
    rework.Hold(3);
    EXPECT_EQ(rework.Take({"A", false}, name).kind, Kind::Checking);
    // The same kind of answer that refused A above lets it through here, and the port it is bound
    // to is marked as a rework.
    const std::vector<cli::ScanBinder::Scan> taken = rework.Answered("A", std::string("earlier"));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, Kind::Bound);
    EXPECT_TRUE(rework.ReworkOf(3));
}

// The box says only changes of the server's state, posted from another
// thread; the line counts the records in words.
TEST(ServerNewsBox, OnlyAChangeOfTheServersStateComesOut) {
    cli::ServerNewsBox box;
    const auto post = [&box](bool up, std::size_t waiting, const char* why) {
        // The post really comes from another thread, but it is joined before the function returns,
        // so the order of posts and takes is fixed and the results do not depend on timing.
        std::thread sender([&] { box.Post(up, waiting, why); });
        sender.join();
    };
    EXPECT_FALSE(box.Take()) << "nothing posted";
    post(true, 0, "");
    EXPECT_FALSE(box.Take()) << "up from the start is no news";
    // Two posts before a take merge into one piece of news with the later count, so the reader
    // sees the latest state and not a queue of reports.
    post(false, 1, "timeout");
    post(false, 2, "timeout");
    const std::optional<cli::ServerNewsBox::News> down = box.Take();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->waiting, 2u) << "the last word counts";
    EXPECT_FALSE(box.Take());
    // A new count while the server is still down is no change of state and brings no news, though
    // it differs from the 2 reported before.
    post(false, 3, "timeout");
    EXPECT_FALSE(box.Take()) << "still down";
    post(true, 1, "");
    ASSERT_TRUE(box.Take());
    // The line break in the reason is written as a backslash and an n, so that the news stays on
    // one line. One record takes the singular, "1 record waits".
    EXPECT_EQ(cli::ServerNewsLine({false, 1, "timeout\n"}, "postgresql://db/x"),
              "the records database postgresql://db/x does not answer (timeout\\n); 1 record "
              "waits in the spool meanwhile");
    // Without a reason the brackets go as well, and 0 takes the plural.
    EXPECT_EQ(cli::ServerNewsLine({false, 0, ""}, "postgresql://db/x"),
              "the records database postgresql://db/x does not answer; 0 records wait in the "
              "spool meanwhile");
    EXPECT_EQ(cli::ServerNewsLine({true, 1, ""}, "postgresql://db/x"),
              "the records database postgresql://db/x answers again; the spool's record goes to "
              "it");
    // With nothing in the spool the part about its records is left out.
    EXPECT_EQ(cli::ServerNewsLine({true, 0, ""}, "postgresql://db/x"),
              "the records database postgresql://db/x answers again");
}

}  // namespace
}  // namespace cli_test
