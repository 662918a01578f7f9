// Who and what each record names: the run, the record, the station, the
// operator, the lot; and the units' serials as a station scans them.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/base/exit_status.h"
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

}  // namespace
}  // namespace cli_test
