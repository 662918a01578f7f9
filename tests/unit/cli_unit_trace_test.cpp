// Who and what each record names: the run, the record, the station, the
// operator, the lot; and the units' serials as a station scans them.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/base/exit_status.h"
#include "cli/batch/scan_binder.h"
#include "codec/iso_time.h"
#include "tests/fakes/fake_text_input.h"
#include "tests/unit/support/station_fixture.h"

namespace cli_test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text of a field of a JSON line ("" when it is null or missing).
std::string Field(const std::string& line, const std::string& name) {
    const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class UnitTrace : public CliParallel {
protected:
    UnitTrace() {
        const auto base = configure;
        configure = [this, base](cli::Platform& p) {
            base(p);
            p.hostName = [] { return std::string("line3-pc"); };
            p.getEnv = [this](const char* name) -> const char* {
                const auto it = environment.find(name);
                return it == environment.end() ? nullptr : it->second.c_str();
            };
        };
    }
    std::map<std::string, std::string> environment;
};

// Two runs into one log: every record has an id of its own, each run one for
// all its records, and the names given, or the host's and the environment's.
TEST_F(UnitTrace, EveryRecordHasItsOwnIdItsRunsAndTheNamesOfTheStation) {
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--log", "log.jsonl",
                   "--operator", "Ana Lim", "--lot", "WO-2291"}),
              cli::kExitCompleted)
        << err;
    NewPort();
    comm.devices = {"/dev/ttyUSB2"};
    environment["FLASHLYN_OPERATOR"] = "Bo Chen";
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB2", "--log", "log.jsonl", "--station", "line 3/A"}),
              cli::kExitCompleted)
        << err;
    // A command set the checks refuse is an attempt with its ids too.
    files.Write("USA_V1.C1F", support::kAddressRecord + kept[0]);
    NewPort();
    comm.devices = {"/dev/ttyUSB0"};
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl", "--operator", "Cy"}),
              cli::kExitLoadFailed);

    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    std::set<std::string> records, runs;
    for (const std::string& line : log) {
        EXPECT_TRUE(std::regex_match(Field(line, "record_id"), kUuid)) << line;
        EXPECT_TRUE(std::regex_match(Field(line, "run_id"), kUuid)) << line;
        records.insert(Field(line, "record_id"));
        runs.insert(Field(line, "run_id"));
        EXPECT_TRUE(Has(line, "\"unit_serial\":null,\"rework\":false,\"release\":null}")) << line;
    }
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(runs.size(), 3u);
    EXPECT_EQ(Field(log[0], "run_id"), Field(log[1], "run_id"));
    EXPECT_NE(Field(log[0], "record_id"), Field(log[0], "run_id"));
    for (int i : {0, 1}) {
        EXPECT_EQ(Field(log[i], "station"), "line3-pc") << log[i];
        EXPECT_EQ(Field(log[i], "operator"), "Ana Lim") << log[i];
        EXPECT_EQ(Field(log[i], "lot"), "WO-2291") << log[i];
    }
    EXPECT_EQ(Field(log[2], "station"), "line 3/A");
    EXPECT_EQ(Field(log[2], "operator"), "Bo Chen");
    EXPECT_TRUE(Has(log[2], "\"lot\":null,")) << log[2];
    // The command line's operator before the environment's.
    EXPECT_EQ(Field(log[3], "operator"), "Cy");
    EXPECT_EQ(Field(log[3], "result"), "load failed");
}

// A name the records cannot carry stops the run before anything is sent.
TEST_F(UnitTrace, ANameNoRecordCanCarryStopsTheRunAtItsStart) {
    const struct {
        std::vector<std::string> args;
        std::string environment;  // FLASHLYN_OPERATOR
        std::string said;
    } cases[] = {
        {{"--lot", std::string(65, 'x')}, "", "option '--lot' takes 1 to 64 characters, not 65"},
        {{"--station", "a\x1b[2Jb"}, "", "option '--station' takes no control character"},
        {{"--operator", "\xff"}, "", "option '--operator' takes UTF-8 text"},
        {{}, "Ana\tLim", "FLASHLYN_OPERATOR takes no control character, as in 'Ana\\tLim'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        environment.clear();
        if (!c.environment.empty()) environment["FLASHLYN_OPERATOR"] = c.environment;
        std::vector<std::string> args = {"-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), cli::kExitUsage);
        EXPECT_TRUE(Has(err, c.said)) << err;
        EXPECT_FALSE(Has(err, "\x1b[2J")) << err;
        EXPECT_TRUE(Opened().empty());
    }
    // Without a random source no record could have its id.
    NewPort();
    comm.devices = {"/dev/ttyUSB0"};
    random = nullptr;
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0"}), cli::kExitUsage);
    EXPECT_TRUE(Has(err, "the records cannot have their ids")) << err;
    EXPECT_TRUE(Opened().empty());
}

// A station whose serials come from a scripted scanner, its displays told
// apart by what is behind their names.
class ScannedStation : public UnitTrace {
protected:
    ScannedStation() : devices(DevicesByIdentity()) {
        const auto base = configure;
        configure = [this, base](cli::Platform& p) {
            base(p);
            p.openScanInput = [this](const CString& port,
                                     std::string& why) -> std::unique_ptr<fw::ITextInput> {
                scanPort = port;
                if (!openFailure.empty()) {
                    why = openFailure;
                    return nullptr;
                }
                return std::make_unique<Forward>(scans);
            };
        };
        timers.wordAtNs = [this] { return std::min(devices.NextWordNs(), scans.NextNs()); };
    }

    // The unit's serial of each record, by port.
    std::map<std::string, std::vector<std::string>> SerialsByPort() const {
        std::map<std::string, std::vector<std::string>> serials;
        for (const std::string& line : LogLines())
            serials[Field(line, "port")].push_back(Field(line, "unit_serial"));
        return serials;
    }
    // When each record's download began, in virtual milliseconds.
    std::vector<std::uint64_t> StartsMs() const {
        std::vector<std::uint64_t> starts;
        for (const std::string& line : LogLines()) {
            std::int64_t ms = 0;
            EXPECT_TRUE(codec::ParseIsoUtc(Field(line, "start"), ms)) << line;
            starts.push_back(static_cast<std::uint64_t>(ms - 1797349237000));
        }
        return starts;
    }

    ScriptedDevices& devices;
    fake::ScriptedScans scans{clock};
    CString scanPort = "(not opened)";
    std::string openFailure;

private:
    // The run owns its source; the test keeps the script.
    struct Forward : fw::ITextInput {
        explicit Forward(fake::ScriptedScans& to) : scans(to) {}
        std::string Take() override { return scans.Take(); }
        bool Ended(std::string& why) override { return scans.Ended(why); }
        fake::ScriptedScans& scans;
    };
};

// Serials scanned ahead bind in the order scanned to the displays in the
// order they arrive, whichever port each comes on; the table and the
// summaries name them.
TEST_F(ScannedStation, SerialsBindInTheOrderScannedToTheDisplaysAsTheyArrive) {
    scans.At(100, "VK-0001\r");
    scans.At(150, "VK-0002\r\nVK-");  // a serial may come in pieces
    scans.At(160, "0003\n");
    devices.At(1000, "/dev/ttyUSB2", "tty 2", false);
    devices.At(1200, "/dev/ttyUSB0", "tty 0", false);
    devices.At(1400, "/dev/ttyUSB1", "tty 1", false);
    ASSERT_EQ(Run({"--wait", "--count", "3", "--scan", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1",
                   "-p", "/dev/ttyUSB2", "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    EXPECT_EQ(scanPort, "");  // standard input
    const auto serials = SerialsByPort();
    EXPECT_EQ(serials.at("/dev/ttyUSB2"), std::vector<std::string>{"VK-0001"});
    EXPECT_EQ(serials.at("/dev/ttyUSB0"), std::vector<std::string>{"VK-0002"});
    EXPECT_EQ(serials.at("/dev/ttyUSB1"), std::vector<std::string>{"VK-0003"});
    for (const char* serial : {"VK-0001", "VK-0002", "VK-0003"})
        EXPECT_TRUE(
            Has(err, std::string("flashlyn-cli: scanned ") + serial + ": waiting for a display\n"))
            << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB2: flashlyn-cli: serial VK-0001\n")) << err;
    EXPECT_TRUE(Has(out, "unit 1 (serial VK-0001) on /dev/ttyUSB2: completed")) << out;
    EXPECT_TRUE(Has(out, "unit  serial   port")) << out;
    EXPECT_TRUE(Has(out, "3     VK-0003  /dev/ttyUSB1  completed")) << out;
}

// With --require-scan a display with no serial waiting is not flashed until
// one comes; without it, it is flashed with none.
TEST_F(ScannedStation, ARequiredScanHoldsTheDisplayUntilItsSerialComes) {
    devices.At(500, "/dev/ttyUSB0", "tty 0", false);
    scans.At(7000, "VK-0009\n");
    ASSERT_EQ(Run({"--wait", "--count", "1", "--scan", "--require-scan", "-p", "/dev/ttyUSB0",
                   "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB0: flashlyn-cli: waiting for a scan\n")) << err;
    EXPECT_TRUE(Has(err, "flashlyn-cli: scanned VK-0009: the display on /dev/ttyUSB0\n")) << err;
    // Nothing went to the display before its scan.
    for (const fake::CommEvent& e : comm.events)
        if (e.kind == fake::CommEvent::Write) {
            EXPECT_GE(e.time, 7000u);
        }
    ASSERT_EQ(StartsMs().size(), 1u);
    EXPECT_GE(StartsMs()[0], 7000u);
    EXPECT_EQ(SerialsByPort().at("/dev/ttyUSB0"), std::vector<std::string>{"VK-0009"});

    // The same display without --require-scan: flashed at once, with no serial.
    std::filesystem::remove(logFolder.Path() / "log.jsonl");
    NewPort();
    ScriptedDevices& again = DevicesByIdentity();
    again.At(500, "/dev/ttyUSB0", "tty 0", false);
    timers.wordAtNs = [&] { return std::min(again.NextWordNs(), scans.NextNs()); };
    ASSERT_EQ(Run({"--wait", "--count", "1", "--scan", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_TRUE(Has(LogLines()[0], "\"unit_serial\":null")) << LogLines()[0];
    EXPECT_LT(StartsMs()[0], 1000u);
}

// A serial that completed in this run is refused, and flashed again with
// --rework (its record says so); a scan that is no serial is refused with
// the reason and shown escaped.
TEST_F(ScannedStation, ARepeatedOrMalformedSerialIsRefusedAndReworkTakesARepeat) {
    for (const bool rework : {false, true}) {
        SCOPED_TRACE(rework ? "--rework" : "no --rework");
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        NewPort();
        ScriptedDevices& line = DevicesByIdentity();
        line.At(500, "/dev/ttyUSB0", "tty 0 a", false);
        line.At(6000, "/dev/ttyUSB0", false);
        line.At(7000, "/dev/ttyUSB0", "tty 0 b", false);
        fake::ScriptedScans script(clock);
        script.At(100, "VK-0001\n");
        script.At(6500, "VK-0001\n\x1b[2J\n" + std::string(70, '7') + "\n  VK-0002 \n");
        timers.wordAtNs = [&] { return std::min(line.NextWordNs(), script.NextNs()); };
        configure = [this, &script, base = configure](cli::Platform& p) {
            base(p);
            p.openScanInput = [&script](const CString&, std::string&) {
                struct Forward : fw::ITextInput {
                    explicit Forward(fake::ScriptedScans& s) : scans(s) {}
                    std::string Take() override { return scans.Take(); }
                    bool Ended(std::string& why) override { return scans.Ended(why); }
                    fake::ScriptedScans& scans;
                };
                return std::unique_ptr<fw::ITextInput>(std::make_unique<Forward>(script));
            };
        };
        std::vector<std::string> args = {"--wait",       "--count",        "2",
                                         "--scan",       "--require-scan", "-p",
                                         "/dev/ttyUSB0", "--log",          "log.jsonl"};
        if (rework) args.push_back("--rework");
        ASSERT_EQ(Run(args), cli::kExitCompleted) << err;
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(Field(log[0], "unit_serial"), "VK-0001");
        EXPECT_TRUE(Has(log[0], "\"rework\":false")) << log[0];
        EXPECT_EQ(Field(log[1], "unit_serial"), rework ? "VK-0001" : "VK-0002");
        EXPECT_TRUE(Has(log[1], rework ? "\"rework\":true" : "\"rework\":false")) << log[1];
        EXPECT_EQ(Has(err,
                      "scan 'VK-0001' refused: unit 1 of this run completed with it; "
                      "--rework flashes it again\n"),
                  !rework)
            << err;
        EXPECT_TRUE(Has(err,
                        "scan '\\x1b[2J' refused: a serial has printable ASCII characters "
                        "only\n"))
            << err;
        EXPECT_TRUE(Has(err, "scan '" + std::string(70, '7') +
                                 "' refused: a serial is at most 64 characters\n"))
            << err;
        EXPECT_FALSE(Has(err, "\x1b")) << err;
        // The blanks around a serial are no part of it.
        EXPECT_TRUE(Has(err, "scanned VK-0002: waiting for a display\n")) << err;
    }
}

// A scanner that cannot be read stops the run before anything is sent; one
// whose input ends is said once, and the station goes on.
TEST_F(ScannedStation, AScannerThatCannotBeReadStopsTheRunAndOneThatEndsIsSaid) {
    openFailure = "No such file or directory";
    EXPECT_EQ(Run({"--wait", "--scan-port", "/dev/ttyACM7", "-p", "/dev/ttyUSB0"}),
              cli::kExitUsage);
    EXPECT_EQ(scanPort, "/dev/ttyACM7");
    EXPECT_TRUE(Has(err,
                    "flashlyn-cli: cannot read the scanner at '/dev/ttyACM7': No such file "
                    "or directory\n"))
        << err;
    EXPECT_TRUE(Opened().empty());

    openFailure.clear();
    devices.At(500, "/dev/ttyUSB0", "tty 0", false);
    scans.At(100, "VK-0001\n");
    scans.EndAt(200, "the device was unplugged");
    ASSERT_EQ(Run({"--wait", "--count", "1", "--scan-port", "/dev/ttyACM7", "-p", "/dev/ttyUSB0",
                   "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    EXPECT_TRUE(Has(err,
                    "flashlyn-cli: the scanner at /dev/ttyACM7 ended: the device was "
                    "unplugged; no more serials are scanned\n"))
        << err;
    EXPECT_EQ(SerialsByPort().at("/dev/ttyUSB0"), std::vector<std::string>{"VK-0001"});
}

// A scanner that never ends its line (a stuck key, a wrong baud rate's
// noise) costs a serial's room, not the memory of all it sent.
TEST(ScanLines, ALineWithoutEndIsKeptOnlyAsFarAsTheChecksNeed) {
    cli::ScanLines lines;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(lines.Add(std::string(1000, 'x')).empty());
    const std::vector<cli::ScanLines::Line> got = lines.Add("\r\n\nVK-1\r");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].tooLong);
    EXPECT_LE(got[0].text.size(), 100u);
    EXPECT_EQ(cli::SerialProblem(got[0]), "a serial is at most 64 characters");
    EXPECT_FALSE(got[1].tooLong);
    EXPECT_EQ(got[1].text, "VK-1");
}

}  // namespace
}  // namespace cli_test
