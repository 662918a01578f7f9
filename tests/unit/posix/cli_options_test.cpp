// The command line of flashlyn-cli and the exit statuses the messages map to.
#include <gtest/gtest.h>

#include "cli/exit_status.h"
#include "cli/options.h"

namespace {

using cli::Mode;

// One command line and the options it must give. The rows are filled by position, so the four
// strings after the mode are dir, port, set and check, in that order.
struct Accepted {
    std::vector<std::string> args;
    Mode mode;
    CString dir, port, set, check;
    bool quiet;
};

TEST(CliOptions, AcceptsEachFormOfTheCommandLine) {
    // A value may follow its option as the next argument or after an equals sign, with the same
    // result. Values are kept as typed: "usa" is neither put in capitals nor completed to a file
    // name here. The argument of --check goes into check and leaves set empty. An empty command
    // line means a download.
    const Accepted cases[] = {
        {{}, Mode::Download, "", "", "", "", false},
        {{"--dir", "d", "--port", "COM3", "--set", "usa", "--quiet"},
         Mode::Download,
         "d",
         "COM3",
         "usa",
         "",
         true},
        {{"--port=/dev/ttyUSB0", "--set=USA_V1.C1F"},
         Mode::Download,
         "",
         "/dev/ttyUSB0",
         "USA_V1.C1F",
         "",
         false},
        {{"--list"}, Mode::List, "", "", "", "", false},
        {{"--dir", "x", "--list"}, Mode::List, "x", "", "", "", false},
        {{"--check", "EU", "--dir=x"}, Mode::Check, "x", "", "", "EU", false},
        {{"--help"}, Mode::Help, "", "", "", "", false},
        {{"-h"}, Mode::Help, "", "", "", "", false},
        {{"--version"}, Mode::Version, "", "", "", "", false},
        // A value may begin with dashes when it follows its option.
        {{"--set", "--odd"}, Mode::Download, "", "", "--odd", "", false},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const cli::ParseResult r = cli::ParseOptions(c.args);
        // Stops the whole test at the first refused line and prints the parser's reason, as the
        // options would mean nothing then.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.mode, c.mode);
        EXPECT_EQ(r.options.dir, c.dir);
        EXPECT_EQ(r.options.port, c.port);
        EXPECT_EQ(r.options.set, c.set);
        EXPECT_EQ(r.options.check, c.check);
        EXPECT_EQ(r.options.quiet, c.quiet);
    }
}

TEST(CliOptions, RefusesWhatItCannotMeanAndSaysWhy) {
    // The error names the option without its value, and "--dir=" counts as having no value at all.
    // In the conflict rows the option given later is named first and the mode given earlier
    // second, so "--help --list" blames --list. Note that --dir is refused beside --version,
    // although the table of accepted lines has it with --list and --check.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"USA"}, "unexpected argument 'USA'"},
        {{"--port"}, "option '--port' needs a value"},
        {{"--dir="}, "option '--dir' needs a value"},
        {{"--set", "a", "--set", "b"}, "option '--set' given twice"},
        {{"--quiet=yes"}, "option '--quiet' takes no value"},
        {{"--list", "--port", "COM1"}, "option '--port' cannot go with '--list'"},
        {{"--check", "x", "--quiet"}, "option '--quiet' cannot go with '--check'"},
        {{"--list", "--check", "x"}, "option '--check' cannot go with '--list'"},
        {{"--version", "--dir", "x"}, "option '--dir' cannot go with '--version'"},
        {{"--help", "--list"}, "option '--list' cannot go with '--help'"},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const cli::ParseResult r = cli::ParseOptions(args);
        EXPECT_FALSE(r.ok);
        // The whole text is compared, so a change to the wording or quoting of an error has to be
        // made here as well.
        EXPECT_EQ(r.error, error);
    }
}

TEST(CliOptions, HelpNamesEveryOptionAndStatus) {
    const std::string help = cli::HelpText();
    // The status numbers are searched for with the blanks around them, so that "  1 " cannot be
    // found inside "  130 ".
    for (const char* word :
         {"--dir", "--port", "--set", "--quiet", "--list", "--check", "--help", "--version",
          "Ctrl-C", "  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  130 "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(CliExitStatus, EachMessageOfTheProgramMapsToItsStatus) {
    // The texts are written out in full, so the table pairs the wording a user sees with the
    // status a script gets. The three ways a file can fail to load share one status.
    const struct {
        MessageId id;
        CString text;  // as shown, for the file USA_V1.C1F
        int status;
    } cases[] = {
        {MSG_NO_INTERFACE, "No USB interface detected !", cli::kExitNoDevice},
        {MSG_NO_COMMAND_SET, "No command set in the current fold!", cli::kExitNoCommandSet},
        {MSG_FILE_MISSING, "The firmware file: <USA_V1.C1F> is NOT in the directory !!",
         cli::kExitLoadFailed},
        {MSG_FILE_SIZE, "Zera length of file, or too large file !", cli::kExitLoadFailed},
        {MSG_TOO_MANY_LINES, "Too many lines in the firmware file !", cli::kExitLoadFailed},
        {MSG_OPEN_FAILED, "Can't open the communication port", cli::kExitPortFailed},
        {MSG_WRITE_FAILED, "Data writing error!\nCheck the communication port please.",
         cli::kExitWriteFailed},
        {MSG_STOPPED, "power off and power on the device,\nand then,  restart downloading !",
         cli::kExitStopped},
        {MSG_COMPLETED, "Firmware downloading completed !", cli::kExitCompleted},
    };
    for (const auto& c : cases) {
        // The file name is passed for each id; texts that have no place for it come out unchanged.
        EXPECT_EQ(MessageText(c.id, "USA_V1.C1F"), c.text);
        EXPECT_EQ(cli::StatusOfMessages({{c.text, c.id}}), c.status) << c.text;
    }
    // A box shown without an id of the table stands for nothing.
    EXPECT_EQ(cli::StatusOfMessages({{"Firmware downloading completed !", 0}}), std::nullopt);
    // The id decides and not the text: the completion text with an unknown id gives no status,
    // just as with id 0.
    EXPECT_EQ(cli::StatusOfMessages({{"Firmware downloading completed !", 99}}), std::nullopt);
}

TEST(CliExitStatus, TheLastMessageThatMeansSomethingDecides) {
    // A Stop whose reload failed: the download went on and completed.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_FILE_SIZE), MSG_FILE_SIZE},
                                     {MessageText(MSG_COMPLETED), MSG_COMPLETED}}),
              cli::kExitCompleted);
    // A box without a known id is passed over even when it comes last, so the earlier completion
    // still counts.
    EXPECT_EQ(cli::StatusOfMessages({{MessageText(MSG_COMPLETED), MSG_COMPLETED}, {"other", 0}}),
              cli::kExitCompleted);
    // No message at all gives no value, not a default status, so the caller has to settle that
    // case itself.
    EXPECT_EQ(cli::StatusOfMessages({}), std::nullopt);
}

}  // namespace
