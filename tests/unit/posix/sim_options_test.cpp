// The virtual display's command line: every number range-checked, every
// option once, and an error that names the option.
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Puts a valid --link in front, so that a case built on it stands or falls by its own options and
// not by the refusal of a command line without --link or --record. Since the link comes first, a
// further --link in the case is the second one.
Args WithLink(Args more) {
    Args args = {"--link", "port"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(SimOptions, TakesTheEdgesOfEachRange) {
    // The low end of each range, with both spellings, "--name value" and "--name=value", in one
    // command line. Zero is a legal value for four of the options, but --look-ms starts at 1 and
    // --timeout at 0.001, the smallest step the seconds may take.
    const vksim::SimParse low = vksim::ParseSimOptions(
        WithLink({"--erase-ms", "0", "--tolerance-ms=0", "--refuse-open-after", "0",
                  "--stop-reading-after", "0", "--look-ms", "1", "--timeout", "0.001", "--idle",
                  "0.5"}));
    // Stops here on a refusal, with the parser's own words, because the options of a refused
    // command line say nothing about the ranges.
    ASSERT_TRUE(low.ok) << low.error;
    EXPECT_EQ(low.options.eraseMs, 0);
    EXPECT_EQ(low.options.toleranceMs, 0);
    EXPECT_EQ(low.options.refuseOpenAfter, 0);
    EXPECT_EQ(low.options.stopReadingAfter, 0);
    EXPECT_EQ(low.options.lookMs, 1);
    EXPECT_DOUBLE_EQ(low.options.timeoutS, 0.001);
    EXPECT_DOUBLE_EQ(low.options.idleS, 0.5);

    // The high end of the same ranges. One step further is refused in the next test: 60001, 10,
    // 1201, 21 and 86400.5.
    const vksim::SimParse high = vksim::ParseSimOptions(
        WithLink({"--erase-ms", "60000", "--tolerance-ms", "9", "--refuse-open-after", "1200",
                  "--stop-reading-after=1200", "--look-ms=20", "--timeout", "86400", "--idle",
                  "86400"}));
    ASSERT_TRUE(high.ok) << high.error;
    EXPECT_EQ(high.options.eraseMs, 60000);
    EXPECT_EQ(high.options.toleranceMs, 9);
    EXPECT_EQ(high.options.refuseOpenAfter, 1200);
    EXPECT_EQ(high.options.lookMs, 20);
    EXPECT_DOUBLE_EQ(high.options.timeoutS, 86400);
}

TEST(SimOptions, RefusesNumbersOutOfRangeOrOfAnotherShape) {
    // Each case pairs the arguments after --link with a piece of the expected error. Of the two
    // huge numbers the first still fits a signed 64-bit integer, so the range check must catch it;
    // the second fits no 64-bit type, so the reading of the digits must fail cleanly instead of
    // wrapping round to a legal value.
    const std::pair<Args, std::string> cases[] = {
        // Past the range of the type: once accepted, then an overflow in the erase time.
        {{"--erase-ms", "9223372036854775807"},
         "--erase-ms takes a whole number of milliseconds from 0 to 60000"},
        {{"--erase-ms", "99999999999999999999999"}, "--erase-ms takes"},
        {{"--erase-ms", "60001"}, "from 0 to 60000, not '60001'"},
        {{"--erase-ms", "-1"}, "--erase-ms takes"},
        {{"--erase-ms", "+5"}, "--erase-ms takes"},
        {{"--erase-ms", " 5"}, "--erase-ms takes"},
        {{"--erase-ms", "1e3"}, "--erase-ms takes"},
        {{"--tolerance-ms", "10"},
         "--tolerance-ms takes a whole number of milliseconds from 0 to 9"},
        {{"--refuse-open-after", "1201"}, "--refuse-open-after takes a whole number of lines"},
        {{"--stop-reading-after", "0x10"}, "--stop-reading-after takes"},
        {{"--look-ms", "0"}, "--look-ms takes a whole number of milliseconds from 1 to 20"},
        {{"--look-ms", "21"}, "--look-ms takes"},
        {{"--timeout", "0"}, "--timeout takes seconds from 0.001 to 86400"},
        // Below the clock's millisecond: once accepted as a run of no time at all.
        {{"--timeout", ".00000008888"}, "--timeout takes seconds from 0.001 to 86400"},
        {{"--idle", "0.0009"}, "--idle takes seconds"},
        {{"--timeout", "86400.5"}, "--timeout takes seconds"},
        {{"--timeout", "inf"}, "--timeout takes seconds"},
        {{"--timeout", "nan"}, "--timeout takes seconds"},
        {{"--idle", "1e9"}, "--idle takes seconds"},
        {{"--idle", "."}, "--idle takes seconds"},
        {{"--idle", "1.2.3"}, "--idle takes seconds"},
        {{"--idle", "-2"}, "--idle takes seconds"},
    };
    // The error is searched for the piece, not compared whole, so most cases can give just the
    // option's name and "takes". The trace prints the arguments, as all cases share the same
    // checks.
    for (const auto& [more, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(more));
        const vksim::SimParse r = vksim::ParseSimOptions(WithLink(more));
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(error), std::string::npos) << r.error;
    }
}

TEST(SimOptions, RefusesCommandLinesThatCannotMeanOneRun) {
    // These command lines are given whole, without WithLink, because having no link, one or two is
    // part of what is tested. A repeat counts across spellings: "--idle 1" and then "--idle=2" is
    // still --idle given twice.
    const std::pair<Args, std::string> cases[] = {
        {{}, "give exactly one of --link and --record"},
        {{"--link", "a", "--record", "b"}, "give exactly one of --link and --record"},
        {{"--link", "a", "--link", "b"}, "--link given twice"},
        {{"--link", "a", "--idle", "1", "--idle=2"}, "--idle given twice"},
        {{"--link", "a", "--report", "r.json", "--image", "r.json"},
         "one path for two purposes: r.json"},
        {{"--record", "rec", "--trace", "rec"}, "one path for two purposes: rec"},
        {{"--record", "rec", "--stop-reading-after", "3"}, "need --link"},
        {{"--record", "rec", "--look-ms", "1"}, "--look-ms needs --link"},
        {{"--link", "a", "--report="}, "--report needs a value"},
        {{"--link", "a", "--image"}, "--image needs a value"},
        {{"--link", "a", "--quiet=yes"}, "--quiet takes no value"},
        {{"--link", "a", "--low-priority=1"}, "--low-priority takes no value"},
        {{"--link", "a", "--verbose"}, "unknown option --verbose"},
    };
    // Several lines break just one rule, so the expected error shows which check refused them.
    // "--report=" has an empty value and "--image" at the end has none, and both get the same
    // answer.
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const vksim::SimParse r = vksim::ParseSimOptions(args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(error), std::string::npos) << r.error;
    }
}

// --help and --version answer alone, whatever options came before them.
TEST(SimOptions, HelpAndVersionNeedNothingElse) {
    // The first case has neither --link nor --record and still parses, so the check for exactly
    // one of them must not apply once help or version is asked for. With --help before --version,
    // help is set and version stays false.
    const struct {
        Args args;
        bool help, version;
    } cases[] = {
        {{"--version"}, false, true},
        {{"--link", "a", "--version"}, false, true},
        {{"-h"}, true, false},
        {{"--help", "--version"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const vksim::SimParse r = vksim::ParseSimOptions(c.args);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.help, c.help);
        EXPECT_EQ(r.version, c.version);
    }
}

// A long option may be shortened to any beginning that names it alone.
TEST(SimOptions, TakesAnyBeginningThatNamesOneOption) {
    // --vers comes last, after shortened options that are valid themselves, and the parse must
    // still end as a request for the version.
    const vksim::SimParse r =
        vksim::ParseSimOptions({"--li", "p", "--rep", "r.json", "--erase=5", "--q", "--vers"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.version);
    // The same line without --vers, so that the values are read from an ordinary run. --rep is
    // long enough because --record and --refuse-open-after part from --report at the third letter.
    const vksim::SimParse run =
        vksim::ParseSimOptions({"--li", "p", "--rep", "r.json", "--erase=5", "--q"});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.options.link, "p");
    EXPECT_EQ(run.options.report, "r.json");
    EXPECT_EQ(run.options.eraseMs, 5);
    EXPECT_TRUE(run.options.quiet);
    EXPECT_FALSE(run.options.lowPriority);
    // --low is the shortest form of --low-priority: --lo would also begin --look-ms.
    const vksim::SimParse low = vksim::ParseSimOptions({"--li", "p", "--low"});
    ASSERT_TRUE(low.ok) << low.error;
    EXPECT_TRUE(low.options.lowPriority);
    // An ambiguous beginning is answered with its candidates, and "--i=x" is named without its
    // value. Once a beginning is resolved, errors use the full name: "--li q" after "--link port"
    // gives "--link given twice".
    const std::pair<Args, std::string> refused[] = {
        {{"--re", "x"}, "--re is ambiguous: it may be --record, --report or --refuse-open-after"},
        {{"--i=x"}, "--i is ambiguous: it may be --image or --idle"},
        {WithLink({"--lo"}), "--lo is ambiguous: it may be --look-ms or --low-priority"},
        {WithLink({"--vers=1"}), "--version takes no value"},
        {WithLink({"--li", "q"}), "--link given twice"},
        {{"-"}, "unknown option -"},
    };
    for (const auto& [args, error] : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const vksim::SimParse bad = vksim::ParseSimOptions(args);
        EXPECT_FALSE(bad.ok);
        // Compared whole, unlike the other tables, so the order of the candidates and the wording
        // between them are fixed too.
        EXPECT_EQ(bad.error, error);
    }
}

}  // namespace
