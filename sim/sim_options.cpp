/*
 * Turns the words of the command line into checked settings, or into one sentence saying what is
 * wrong. ParseSimOptions reads the arguments from left to right: it splits off a value after '=',
 * completes the name through FullName, refuses a repeat, and converts numbers with ToCount or
 * ToSeconds. Rules that tie options to each other wait until the loop is over, because options may
 * come in any order. The first error ends the parse, and nothing is printed or opened here.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace vksim {
namespace {

// A whole number of digits only (no sign, no blanks), at most `high`.
bool ToCount(std::string_view text, long low, long high, long& value) {
    // Nine digits at most give 999,999,999, which fits even a 32-bit long, so the sum below cannot
    // overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    // Written only on success, so after a refusal the field still holds its default.
    value = v;
    return true;
}

// Seconds as digits with an optional fraction ("5", "0.5", "2.25"), from a
// millisecond (the run's clock counts no finer: less would be no time at
// all) to `high`.
bool ToSeconds(std::string_view text, double high, double& value) {
    if (text.empty() || text.size() > 12) return false;
    double v = 0;
    // Once the point is seen, scale is the weight of the last digit read: "2.25" gives 2, then 2 +
    // 2 * 0.1, then 2.2 + 5 * 0.01. A second point finds scale no longer 0 and fails the digit
    // test.
    double scale = 0;  // 0: before the point
    bool digits = false;
    for (char c : text) {
        if (c == '.' && scale == 0) {
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        if (scale == 0) {
            v = v * 10 + (c - '0');
        } else {
            scale /= 10;
            v += (c - '0') * scale;
        }
    }
    // Without the digits flag a lone "." would reach the range test as 0; "5." and ".5" both pass.
    // The lower bound is eased by a billionth because repeated division by ten may leave "0.001" a
    // hair below the constant.
    if (!digits || v < 0.001 * (1 - 1e-9) || v > high) return false;
    value = v;
    return true;
}

// One numeric option: ParseSimOptions matches on the name and checks the range, and CountError
// prints the same fields, so message and check agree. SimUsage spells the ranges out by hand and
// must be changed along with them.
struct NumberSpec {
    const char* name;
    long low;
    long high;
    const char* unit;
};

// The ranges, and why: an erase of up to a minute, a tolerance below the
// shortest pause the display knows, and faults after any line of the
// largest download (1200 lines); a look for port events at least every
// 20 ms, below the shortest pause after a line.
constexpr NumberSpec kErase{"--erase-ms", 0, 60'000, "milliseconds"};
constexpr NumberSpec kTolerance{"--tolerance-ms", 0, 9, "milliseconds"};
constexpr NumberSpec kRefuse{"--refuse-open-after", 0, 1200, "lines"};
constexpr NumberSpec kStop{"--stop-reading-after", 0, 1200, "lines"};
constexpr NumberSpec kLook{"--look-ms", 1, 20, "milliseconds"};
// One day. The error text for seconds and the usage text both write 86400 out, so they have to
// follow a change here.
constexpr double kLongestRunS = 86'400;

// For "--look-ms 25" this gives: --look-ms takes a whole number of milliseconds from 1 to 20, not
// '25'.
std::string CountError(const NumberSpec& spec, const std::string& value) {
    return std::string(spec.name) + " takes a whole number of " + spec.unit + " from " +
           std::to_string(spec.low) + " to " + std::to_string(spec.high) + ", not '" + value + "'";
}

// A name must stand here to be accepted at all, and it also needs its own branch in
// ParseSimOptions, or it would be taken and then ignored. A new name can make a shortened form
// ambiguous that was accepted before. The order here is the order in the ambiguity message.
const char* const kOptionNames[] = {
    "--link",
    "--record",
    "--report",
    "--image",
    "--trace",
    "--erase-ms",
    "--tolerance-ms",
    "--refuse-open-after",
    "--stop-reading-after",
    "--look-ms",
    "--timeout",
    "--idle",
    "--quiet",
    "--low-priority",
    "--help",
    "--version",
};

// The option `name` stands for: itself, or the one option it is the
// beginning of ("--rep" for --report); empty, with the reason, otherwise.
std::string FullName(const std::string& name, std::string& why) {
    std::vector<std::string> begun;
    for (const std::string option : kOptionNames) {
        // An exact match wins at once, even if the name also begins a longer option.
        if (name == option) return name;
        // The length test keeps a bare "--" from matching the whole list.
        if (name.size() > 2 && name.rfind("--", 0) == 0 && option.rfind(name, 0) == 0)
            begun.push_back(option);
    }
    if (begun.size() == 1) return begun.front();
    if (begun.empty()) {
        why = "unknown option " + name;
    } else {
        // "--re" gives: --re is ambiguous: it may be --record, --report or --refuse-open-after.
        why = name + " is ambiguous: it may be " + begun.front();
        for (std::size_t i = 1; i < begun.size(); ++i)
            why += (i + 1 == begun.size() ? " or " : ", ") + begun[i];
    }
    return std::string();
}

}  // namespace

// The defaults in parentheses repeat the initial values in SimOptions, so the two must be changed
// together.
std::string SimUsage() {
    return "usage: vk2200-sim (--link PATH | --record PATH) [--report FILE] [--image FILE]\n"
           "                  [--trace FILE] [--erase-ms N] [--tolerance-ms N]\n"
           "                  [--refuse-open-after N] [--stop-reading-after N]\n"
           "                  [--look-ms N] [--low-priority] [--timeout S] [--idle S]\n"
           "                  [--quiet]\n"
           "       vk2200-sim --help | --version\n"
           "  --link PATH     play the display on a pseudo-terminal linked at PATH; a link\n"
           "                  left there by an earlier run (to a pseudo-terminal that no\n"
           "                  longer exists) is replaced, anything else at PATH is an error\n"
           "  --record PATH   read the virtual driver's record stream (FIFO, file or\n"
           "                  terminal; a FIFO is made when PATH does not exist)\n"
           "  --report FILE   write the verdict and measurements as JSON\n"
           "  --image FILE    write the rebuilt flash image as Intel HEX\n"
           "  --trace FILE    write every open, DTR change, write and byte run with its\n"
           "                  time in microseconds\n"
           "  --erase-ms N    how long the erase lasts, 0 to 60000 (1000)\n"
           "  --tolerance-ms N  how much shorter than its minimum a pause may be before it\n"
           "                  is a fault, 0 to 9 (1); on a pseudo-terminal a pause is a\n"
           "                  fault only when it is short beyond the delay the display\n"
           "                  measures while it runs, otherwise its timing is not confirmed\n"
           "  --refuse-open-after N   remove the link after line N (0 to 1200): the next\n"
           "                  open fails\n"
           "  --stop-reading-after N  take no byte after line N (0 to 1200): the writer's\n"
           "                  time-out fires\n"
           "  --look-ms N     on a pseudo-terminal, look for the port's events at least\n"
           "                  every N ms, 1 to 20 (1): an event's time is known to within\n"
           "                  the time since the last look; a longer look costs less, for\n"
           "                  many displays on one machine\n"
           "  --low-priority  run at nice 10 rather than at a real-time priority: for\n"
           "                  more displays than the machine has processors, whose\n"
           "                  stamping would otherwise take the writer's processor at\n"
           "                  every event; the stamps lag more, which the verdict allows\n"
           "                  for as it does for --look-ms\n"
           "  --timeout S     end after S seconds whatever happens, 0.001 to 86400 (120)\n"
           "  --idle S        end after S quiet seconds once traffic began, 0.001 to 86400\n"
           "                  (10)\n"
           "The unlock text it expects is the line PC's, as flashlyn-cli reads it: from\n"
           "the file FLASHLYN_UNLOCK_FILE names, else /etc/flashlyn/unlock-text when there\n"
           "(18 printable ASCII characters, a regular file only its owner may read or\n"
           "write), else the build's; a file that is refused is a set-up error. It is\n"
           "never shown.\n"
           "Exit status: 0 for a clean download, 1 for any other verdict, 2 for a usage or\n"
           "set-up error (an unlock file refused among them).\n";
}

// When ok is false, error holds the reason and options may be partly filled, so a caller must test
// ok before using them. Fields whose option was not given keep their defaults.
SimParse ParseSimOptions(const std::vector<std::string>& args) {
    SimParse result;
    SimOptions& o = result.options;
    std::vector<std::string> seen;
    // Returns a copy of result, options read so far included, so that a caller can write "return
    // fail(...)".
    const auto fail = [&result](std::string error) {
        result.error = std::move(error);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so "--report=a=b.json" names the file "a=b.json".
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // FullName completes only names that begin with two dashes, so the short form is replaced
        // first.
        if (name == "-h" && !hasValue) name = "--help";
        std::string why;
        name = FullName(name, why);
        if (name.empty()) return fail(why);
        // Returns before the checks that follow the loop, so "--help" works without --link or
        // --record. Arguments after it are not looked at, but an error before it has already ended
        // the parse.
        if (name == "--help" || name == "--version") {
            if (hasValue) return fail(name + " takes no value");
            result.help = name == "--help";
            result.version = name == "--version";
            result.ok = true;
            return result;
        }
        // Names are compared after completion, so "--rep a --report b" counts as a repeat.
        for (const std::string& earlier : seen) {
            if (earlier == name) return fail(name + " given twice");
        }
        seen.push_back(name);
        // The flags must be dealt with before a value is fetched, or they would swallow the next
        // argument.
        if (name == "--quiet" || name == "--low-priority") {
            if (hasValue) return fail(name + " takes no value");
            (name == "--quiet" ? o.quiet : o.lowPriority) = true;
            continue;
        }
        if (!hasValue) {
            // The next argument is the value whatever it begins with; advancing i keeps the loop
            // from reading it as an option.
            if (i + 1 >= args.size()) return fail(name + " needs a value");
            value = args[++i];
        }
        // Catches "--link=" as well as an empty argument. The checks after the loop take an empty
        // path to mean that the option was not given.
        if (value.empty()) return fail(name + " needs a value");
        bool good = true;
        // This helper and the next report through good and why, which are tested once after all
        // the branches.
        const auto count = [&](const NumberSpec& spec, long& field) {
            good = ToCount(value, spec.low, spec.high, field);
            if (!good) why = CountError(spec, value);
        };
        const auto seconds = [&](double& field) {
            good = ToSeconds(value, kLongestRunS, field);
            if (!good) {
                why = name + " takes seconds from 0.001 to 86400 (such as 5 or 0.5), not '" +
                      value + "'";
            }
        };
        // By now name is one full option name, so at most one of these branches runs; for a path
        // good stays true.
        if (name == "--link") o.link = value;
        if (name == "--record") o.record = value;
        if (name == "--report") o.report = value;
        if (name == "--image") o.image = value;
        if (name == "--trace") o.trace = value;
        if (name == kErase.name) count(kErase, o.eraseMs);
        if (name == kTolerance.name) count(kTolerance, o.toleranceMs);
        if (name == kRefuse.name) count(kRefuse, o.refuseOpenAfter);
        if (name == kStop.name) count(kStop, o.stopReadingAfter);
        if (name == kLook.name) count(kLook, o.lookMs);
        if (name == "--timeout") seconds(o.timeoutS);
        if (name == "--idle") seconds(o.idleS);
        if (!good) return fail(why);
    }
    // Both sides are equal when both paths are missing or both are given.
    if (o.link.empty() == o.record.empty()) return fail("give exactly one of --link and --record");
    // The default is -1 and the accepted range starts at 0, so 0 counts as given here.
    if (!o.record.empty() && (o.refuseOpenAfter >= 0 || o.stopReadingAfter >= 0)) {
        return fail("--refuse-open-after and --stop-reading-after need --link");
    }
    // The default of 1 is itself a value a user may give, so lookMs cannot show whether the option
    // came; the list of names seen can.
    const bool lookGiven = std::find(seen.begin(), seen.end(), kLook.name) != seen.end();
    if (!o.record.empty() && lookGiven) {
        return fail("--look-ms needs --link (the record stream's stamps are the driver's)");
    }
    // Two outputs on one file would leave only the last one written.
    const std::string* paths[] = {&o.link, &o.record, &o.report, &o.image, &o.trace};
    // Compares each pair once, as typed. Empty paths are passed over, since two options not given
    // would otherwise count as equal.
    for (std::size_t a = 0; a < std::size(paths); ++a) {
        for (std::size_t b = a + 1; b < std::size(paths); ++b) {
            if (!paths[a]->empty() && *paths[a] == *paths[b]) {
                return fail("one path for two purposes: " + *paths[a]);
            }
        }
    }
    result.ok = true;
    return result;
}

}  // namespace vksim
