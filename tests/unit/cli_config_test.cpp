// --config FILE: the options' defaults from a file of `key = value` lines,
// each checked as its option is, with the command line winning.
#include <gtest/gtest.h>

#include <set>

#include "cli/base/options.h"
#include "tests/unit/support/cli_run_fixture.h"

namespace {

using cli::ConfigEntry;
using cli::Options;
using cli::ParseResult;

// The options of `args` over the configuration `text` (named st.conf), or
// the error.
ParseResult Merge(const std::string& text, const std::vector<std::string>& args) {
    // This pass has to accept a combination that is not complete yet: a case below gives --count=3
    // on the line while its wait comes from the file. The one-argument call refuses --count
    // without --wait, as cli_options_test.cpp shows.
    ParseResult line = cli::ParseOptions(args, false);
    if (!line.ok) return line;
    std::vector<ConfigEntry> entries;
    std::string error;
    if (!cli::ParseConfigText(text, "st.conf", entries, error)) {
        // ok stays at its default, which the tests below need to be false: only the error is
        // filled in.
        ParseResult failed;
        failed.error = error;
        return failed;
    }
    // The raw arguments go in again beside their first parse and the file's entries. The
    // combinations are judged on the merged options, so an error from here may carry no line
    // number.
    return cli::ParseWithConfig(args, line, entries);
}

TEST(CliConfig, AGoodFileGivesTheOptionsAndTheCommandLineWins) {
    // Several rules of the format sit in this text. Blanks around a key and its value are dropped,
    // port may be repeated and keeps its order, and a line is split at its first '=' alone, so the
    // db value keeps the one in sslmode=require. An apostrophe in a # line opens no quote.
    const std::string file =
        "# line 3's station\n"
        "\n"
        "dir = /srv/firmware\n"
        "  port = /dev/serial/by-id/usb-FTDI_A-if00-port0  \n"
        "port=/dev/ttyUSB1\n"
        "log = /var/log/flashlyn/line3.jsonl\n"
        "wait = true\n"
        "no-bell = false\n"
        "count = 40\n"
        "db = postgresql://db.example/flash?sslmode=require\n"
        "usb-id = 0403:6001\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<CString> ports;
        CString dir;
        int count;
    } cases[] = {
        {"the file alone",
         {},
         {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyUSB1"},
         "/srv/firmware",
         40},
        {"a value on both: the command line's",
         {"-d", "here", "--count=3"},
         {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyUSB1"},
         "here",
         3},
        {"--port replaces the file's list",
         {"-p", "/dev/ttyACM0"},
         {"/dev/ttyACM0"},
         "/srv/firmware",
         40},
        {"--config itself stays",
         {"--config", "st.conf"},
         {"/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyUSB1"},
         "/srv/firmware",
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult r = Merge(file, c.args);
        ASSERT_TRUE(r.ok) << r.error;
        const Options& o = r.options;
        EXPECT_EQ(o.ports, c.ports);
        EXPECT_EQ(o.dir, c.dir);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(o.log, "/var/log/flashlyn/line3.jsonl");
        EXPECT_TRUE(o.wait);
        EXPECT_FALSE(o.noBell);
        EXPECT_EQ(o.db, "postgresql://db.example/flash?sslmode=require");
        EXPECT_EQ(o.usbIds.size(), 1u);
        EXPECT_EQ(o.mode, cli::Mode::Download);
    }
}

TEST(CliConfig, EachWrongLineIsNamedWithItsNumberAndWhy) {
    const struct {
        std::string text;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"dir = a\n# x\n\nwait = true\nquiet = true\nset = usa\nprot = /dev/ttyUSB0\n",
         {},
         "st.conf line 7: unknown key 'prot'"},
        {"por = /dev/ttyUSB0\n", {}, "st.conf line 1: unknown key 'por'"},
        {"--dir = a\n", {}, "st.conf line 1: unknown key '--dir'"},
        {"dir /srv\n", {}, "st.conf line 1: no '=' in the line: each is 'key = value'"},
        {"wait\n", {}, "st.conf line 1: no '=' in the line: each is 'key = value'"},
        {"serve = 8080\nserve-token: 0123456789abcdef0123\n", {},
         "st.conf line 2: no '=' in the line: each is 'key = value'"},
        {" = x\n", {}, "st.conf line 1: no key before the '='"},
        {"dir = a\ndir = b\n", {}, "st.conf line 2: key 'dir' given twice (first on line 1)"},
        {"wait = yes\n", {}, "st.conf line 1: key 'wait' takes true or false, not 'yes'"},
        {"dir =\n", {}, "st.conf line 1: key 'dir' needs a value"},
        {"\n\ncount = 0\n",
         {},
         "st.conf line 3: option '--count' takes a number of displays from 1 to 1000000, not '0'"},
        {"sha256 = 12ab\n", {}, "st.conf line 1: option '--sha256' takes the 64 hex digits"},
        {"usb-id = 0403\n", {}, "st.conf line 1: option '--usb-id' takes VID:PID"},
        {"lot = \x1b[31m\n", {}, "st.conf line 1: option '--lot' takes no control character"},
        {"list = true\n", {}, "st.conf line 1: 'list' cannot be set in a configuration file"},
        {"config = other.conf\n",
         {},
         "st.conf line 1: 'config' cannot be set in a configuration file"},
        // The combinations are checked on the whole, as on the command line.
        {"count = 3\n", {}, "option '--count' goes with '--wait'"},
        {"dir = a\n",
         {"--list", "--config", "st.conf"},
         "option '--config' cannot go with '--list'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParseResult r = Merge(c.text, c.args);
        EXPECT_FALSE(r.ok);
        // rfind from position 0 can match only at the start, so c.error is a prefix. A row may
        // stop early and leave the rest of the wording free.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
        // A line is named by its number: a secret in it is never shown.
        EXPECT_EQ(r.error.find("0123456789abcdef0123"), std::string::npos) << r.error;
    }
}

// A whole run: the file is read from where the program starts, its ports
// are the run's, and a token in it is kept as a secret's file must be.
class CliConfigRun : public cli_test::CliRun {
protected:
    CliConfigRun() {
        files.Write("USA_V1.C1F", support::FileWith(support::KeptLines(3)));
        conf = fake::MemoryFiles::kRoot + fw::kPathSeparator + "st.conf";
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        // The hook reads `exposed` when it is called, not when it is installed, so a test can turn
        // it on after this constructor has run. An empty string means there is no problem;
        // otherwise the text opens with the caller's own words for the file.
        configure = [this](cli::Platform& p) {
            p.privateFileProblem = [this](const std::string& what, const CString& path) {
                return exposed ? what + " '" + path + "' can be read by others" : std::string();
            };
        };
    }
    // The ports the run opened (each write cycle opens its port).
    std::set<CString> OpenedOnce() const {
        const std::vector<CString> names = Opened();
        return std::set<CString>(names.begin(), names.end());
    }
    bool exposed = false;
    CString conf;  // the file's whole path, as the program is given it
};

TEST_F(CliConfigRun, TheFilesPortsAreOpenedUnlessTheCommandLineNamesOthers) {
    files.Write("st.conf", "port = /dev/ttyUSB0\nquiet = true\n");
    EXPECT_EQ(Run({"--config", conf}), cli::kExitCompleted) << err;
    EXPECT_EQ(OpenedOnce(), std::set<CString>{"/dev/ttyUSB0"});
    // The second run needs a record of its own. With the first run's opens still in it, OpenedOnce
    // would return /dev/ttyUSB0 as well, and the check for /dev/ttyUSB1 alone would fail.
    NewPort();
    comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    EXPECT_EQ(Run({"--config", conf, "-p", "/dev/ttyUSB1"}), cli::kExitCompleted) << err;
    EXPECT_EQ(OpenedOnce(), std::set<CString>{"/dev/ttyUSB1"});

    EXPECT_EQ(Run({"--config", "none.conf"}), cli::kExitUsage);
    EXPECT_EQ(err.rfind("flashlyn-cli: cannot read the configuration file 'none.conf': ", 0), 0u)
        << err;
}

TEST_F(CliConfigRun, ATokenInAFileOthersCanReadIsRefusedAndOneInAPrivateFileIsNoWarning) {
    files.Write("st.conf", "port = /dev/ttyUSB0\nserve-token = 0123456789abcdef0123\n");
    exposed = true;
    EXPECT_EQ(Run({"--config", conf}), cli::kExitUsage);
    EXPECT_EQ(err.rfind("flashlyn-cli: " + conf +
                            " line 2: the key 'serve-token' is a secret, and the configuration "
                            "file '" +
                            conf + "' can be read by others\n",
                        0),
              0u)
        << err;
    EXPECT_EQ(err.find("0123456789abcdef0123"), std::string::npos) << err;
    // The refusal comes before any port is touched: the fake port has recorded no event, not even
    // a failed open.
    EXPECT_TRUE(comm.events.empty());

    // Private: the token is the run's, and only one on the command line is warned of.
    const ParseResult fromFile = Merge("serve = 8080\nserve-token = 0123456789abcdef0123\n", {});
    // Merge hands its text straight to the parser and knows no platform, so `exposed`, still true
    // here, has no effect on these two results.
    ASSERT_TRUE(fromFile.ok) << fromFile.error;
    EXPECT_EQ(fromFile.options.serveToken, "0123456789abcdef0123");
    // Both results hold the same token and the same serve value, and the warning is given the
    // options alone. The options must therefore keep where the token came from, or the two could
    // not be told apart.
    EXPECT_EQ(cli::ServeTokenWarning(fromFile.options), "");
    const ParseResult onTheLine =
        Merge("serve = 8080\n", {"--serve-token", "0123456789abcdef0123"});
    ASSERT_TRUE(onTheLine.ok) << onTheLine.error;
    EXPECT_NE(cli::ServeTokenWarning(onTheLine.options), "");
}

}  // namespace
