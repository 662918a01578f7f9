// The command line of flashlyn-cli and the exit statuses the messages map to.
#include <gtest/gtest.h>

#include "app/messages.h"
#include "cli/base/exit_status.h"
#include "cli/base/options.h"

namespace {

using cli::Mode;

// One command line and the options it must give. Rows are filled by position, in the order of
// these fields, and an option without a field here, such as --wait, is not compared.
struct Accepted {
    std::vector<std::string> args;
    Mode mode;
    CString dir;
    std::vector<CString> ports;
    CString set, check;
    bool quiet;
};

// A new long option must leave the prefixes in these rows their meaning. '--se' gives --set
// although --serve-token is an option too, so a prefix is not weighed against every long name
// there is.
TEST(CliOptions, AcceptsEachFormOfTheCommandLine) {
    // In -ldx the l takes no value, so reading goes on to d, which takes one and swallows the x.
    // By the same rule -pq names a port called q and does not set quiet.
    const Accepted cases[] = {
        {{}, Mode::Download, "", {}, "", "", false},
        {{"--dir", "d", "--port", "COM3", "--set", "usa", "--quiet"},
         Mode::Download, "d", {"COM3"}, "usa", "", true},
        {{"--port=/dev/ttyUSB0", "--set=USA_V1.C1F"},
         Mode::Download, "", {"/dev/ttyUSB0"}, "USA_V1.C1F", "", false},
        // Short forms, with the value apart or joined, and "--" at the end.
        {{"-d", "d", "-p/dev/ttyUSB0", "-s", "usa", "-q", "--"},
         Mode::Download, "d", {"/dev/ttyUSB0"}, "usa", "", true},
        // Several ports, in order.
        {{"-p", "/dev/ttyUSB1", "--port", "/dev/ttyUSB0", "--port=/dev/vkpdx*"},
         Mode::Download, "", {"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/vkpdx*"}, "", "", false},
        {{"--list"}, Mode::List, "", {}, "", "", false},
        {{"-l", "-dx"}, Mode::List, "x", {}, "", "", false},
        {{"--check", "EU", "--dir=x"}, Mode::Check, "x", {}, "", "EU", false},
        {{"-c", "EU"}, Mode::Check, "", {}, "", "EU", false},
        {{"--ports"}, Mode::Ports, "", {}, "", "", false},
        {{"--help"}, Mode::Help, "", {}, "", "", false},
        {{"-h"}, Mode::Help, "", {}, "", "", false},
        {{"--version"}, Mode::Version, "", {}, "", "", false},
        {{"-V"}, Mode::Version, "", {}, "", "", false},
        // A value may begin with dashes when it follows its option.
        {{"--set", "--odd"}, Mode::Download, "", {}, "--odd", "", false},
        // Letters bundle as with getopt: up to one that takes a value, whose
        // value is the rest of the argument or the next one.
        {{"-ld", "x"}, Mode::List, "x", {}, "", "", false},
        {{"-ldx"}, Mode::List, "x", {}, "", "", false},
        {{"-qs", "usa"}, Mode::Download, "", {}, "usa", "", true},
        {{"-qsusa", "-pCOM3", "-pq"}, Mode::Download, "", {"COM3", "q"}, "usa", "", true},
        // A long option by any prefix that names it alone; an exact name wins.
        {{"--vers"}, Mode::Version, "", {}, "", "", false},
        {{"--d=x", "--li"}, Mode::List, "x", {}, "", "", false},
        {{"--port", "a", "--port=b", "--se", "usa", "--q"},
         Mode::Download, "", {"a", "b"}, "usa", "", true},
        {{"--ports"}, Mode::Ports, "", {}, "", "", false},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const cli::ParseResult r = cli::ParseOptions(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.mode, c.mode);
        EXPECT_EQ(r.options.dir, c.dir);
        EXPECT_EQ(r.options.ports, c.ports);
        EXPECT_EQ(r.options.set, c.set);
        EXPECT_EQ(r.options.check, c.check);
        EXPECT_EQ(r.options.quiet, c.quiet);
    }
}

TEST(CliOptions, StationAndLogOptions) {
    cli::ParseResult r = cli::ParseOptions({"--wait", "--count", "12", "--log", "line.jsonl"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.wait);
    EXPECT_EQ(r.options.count, 12);
    EXPECT_EQ(r.options.log, "line.jsonl");
    EXPECT_FALSE(r.options.noBell);
    r = cli::ParseOptions({"--wait"});
    ASSERT_TRUE(r.ok);
    // 0 stands for no count given. It cannot be mistaken for a typed one, since --count takes 1 to
    // 1000000 and refuses 0.
    EXPECT_EQ(r.options.count, 0);
    r = cli::ParseOptions({"--wait", "--no-bell"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.noBell);
}

TEST(CliOptions, TheEnvironmentGivesDefaultsTheCommandLineOverrides) {
    // A null pointer stands for a variable that is not set. The empty port text in the third row
    // must yield no port at all, not one port with an empty name.
    const struct {
        std::vector<std::string> args;
        const char* port;
        const char* dir;
        std::vector<CString> ports;
        CString wantDir;
    } cases[] = {
        {{}, "/dev/ttyUSB0:/dev/ttyUSB1", "/srv/fw", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "/srv/fw"},
        {{"-p", "COM4", "-d", "here"}, "/dev/ttyUSB0", "/srv/fw", {"COM4"}, "here"},
        {{}, "", nullptr, {}, ""},
        {{"--list"}, "/dev/ttyUSB0", "/srv/fw", {}, "/srv/fw"},  // a list takes no port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        cli::ParseResult r = cli::ParseOptions(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        // The command line is parsed first, and the environment only fills what it left empty. The
        // ports are replaced as a whole: with -p COM4 the environment's /dev/ttyUSB0 is not added.
        // In the --list row the port is dropped without an error, though --port typed beside
        // --list is refused, so a variable set for downloads does not get in the way of a listing.
        cli::ApplyEnvironment(r.options, c.port, c.dir, ':');
        EXPECT_EQ(r.options.ports, c.ports);
        EXPECT_EQ(r.options.dir, c.wantDir);
    }
}

// Two modes on one line clash just as a mode and an option foreign to it do: for --help --list the
// message blames --list, the later one.
TEST(CliOptions, RefusesWhatItCannotMeanAndSaysWhy) {
    // Once an option is recognised, its message uses the long name, so -p and --qu=yes are
    // reported as '--port' and '--quiet'. An unknown or ambiguous one is quoted as typed, and from
    // a bundle only the letter at fault: -qx gives '-x'.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"USA"}, "unexpected argument 'USA'"},
        {{"--", "--list"}, "unexpected argument '--list'"},
        {{"--port"}, "option '--port' needs a value"},
        {{"-p"}, "option '--port' needs a value"},
        {{"--dir="}, "option '--dir' needs a value"},
        {{"--set", "a", "--set", "b"}, "option '--set' given twice"},
        {{"-s", "a", "--set", "b"}, "option '--set' given twice"},
        {{"--quiet=yes"}, "option '--quiet' takes no value"},
        {{"--qu=yes"}, "option '--quiet' takes no value"},
        {{"-qx"}, "unknown option '-x'"},
        {{"-qq"}, "option '--quiet' given twice"},
        {{"-ld"}, "option '--dir' needs a value"},
        {{"--por", "x"}, "option '--por' is ambiguous: it may be '--port' or '--ports'"},
        {{"--c=3"}, "option '--c' is ambiguous: it may be '--check' or '--count'"},
        {{"--l", "x"}, "option '--l' is ambiguous: it may be '--list' or '--log'"},
        {{"--versions"}, "unknown option '--versions'"},
        {{"--list", "--d"}, "option '--dir' needs a value"},
        {{"--list", "--port", "COM1"}, "option '--port' cannot go with '--list'"},
        {{"--check", "x", "--quiet"}, "option '--quiet' cannot go with '--check'"},
        {{"--list", "--check", "x"}, "option '--check' cannot go with '--list'"},
        {{"--version", "--dir", "x"}, "option '--dir' cannot go with '--version'"},
        {{"--help", "--list"}, "option '--list' cannot go with '--help'"},
        {{"--ports", "-p", "x"}, "option '--port' cannot go with '--ports'"},
        {{"--count", "3"}, "option '--count' goes with '--wait'"},
        {{"--no-bell"}, "option '--no-bell' goes with '--wait'"},
        {{"--wait", "--count", "0"},
         "option '--count' takes a number of displays from 1 to 1000000, not '0'"},
        {{"--wait", "--count", "3x"},
         "option '--count' takes a number of displays from 1 to 1000000, not '3x'"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const cli::ParseResult r = cli::ParseOptions(args);
        EXPECT_FALSE(r.ok);
        // Compared whole, not as a prefix: a change of wording in one of these messages has to be
        // made in the table too.
        EXPECT_EQ(r.error, error);
    }
}

TEST(CliOptions, HelpNamesEveryOptionAndStatus) {
    const std::string help = cli::HelpText();
    // The blanks around each number tie the match to that status: '  1 ' is not satisfied by '
    // 130 ', where another digit follows the 1. The help has to keep two blanks before a status
    // and one after it.
    for (const char* word :
         {"--dir", "--port", "--set", "--quiet", "--list", "--check", "--help", "--version",
          "Ctrl-C", "  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  130 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(CliExitStatus, EachMessageOfTheProgramMapsToItsStatus) {
    // The mapping cannot be turned round: three different messages share kExitLoadFailed, so the
    // status alone does not say which of them was shown.
    const std::pair<MessageId, int> cases[] = {
        {MSG_NO_INTERFACE, cli::kExitNoDevice},     {MSG_NO_COMMAND_SET, cli::kExitNoCommandSet},
        {MSG_FILE_MISSING, cli::kExitLoadFailed},   {MSG_FILE_SIZE, cli::kExitLoadFailed},
        {MSG_TOO_MANY_LINES, cli::kExitLoadFailed}, {MSG_OPEN_FAILED, cli::kExitPortFailed},
        {MSG_WRITE_FAILED, cli::kExitWriteFailed},  {MSG_STOPPED, cli::kExitStopped},
        {MSG_COMPLETED, cli::kExitCompleted},
    };
    for (const auto& [id, status] : cases) {
        // As shown, for the file USA_V1.C1F.
        const CString text = MessageText(id, "USA_V1.C1F");
        EXPECT_EQ(cli::StatusOfMessages({{text, id}}), status) << text;
    }
    // A box shown without an id of the table stands for nothing.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_COMPLETED), 0}}), std::nullopt);
    // Both checks use the text of a completed download, yet no status comes back: the right words
    // do not make up for an id, 0 or 99, that the table does not hold.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_COMPLETED), 99}}), std::nullopt);
}

TEST(CliExitStatus, TheLastMessageThatMeansSomethingDecides) {
    // A Stop whose reload failed: the download went on and completed.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_FILE_SIZE), MSG_FILE_SIZE},
                                     {MessageText(MSG_COMPLETED), MSG_COMPLETED}}),
              cli::kExitCompleted);
    // A message that maps to nothing does not wipe out an earlier status: 'other' with id 0 comes
    // last, and the completion before it still decides.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_COMPLETED), MSG_COMPLETED}, {"other", 0}}),
              cli::kExitCompleted);
    // Without any message there is no status, and nullopt keeps that apart from a completed run.
    EXPECT_EQ(cli::StatusOfMessages({}), std::nullopt);
}

}  // namespace
