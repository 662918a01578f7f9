/*
 * Turns command-line words and a configuration file's lines into checked options, or into one
 * sentence saying what is wrong. ScanArgs walks the arguments against a table and hands each
 * well-formed option to a callback, which stores it: ApplyValue for a download, a lambda for the
 * records command. With a configuration file the order is ParseOptions with wholeRun false,
 * ParseConfigText, then ParseWithConfig, which merges both into one argument list and parses that.
 * ApplyEnvironment comes after, as it fills only what is still empty. The usage and help texts are
 * written by hand and have to follow the tables.
 */
#include "cli/base/options.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "cli/base/printable.h"
#include "codec/iso_time.h"
#include "codec/utf8.h"

namespace cli {

namespace {

// Whether an option is a bare switch or needs a value. ScanArgs refuses a value joined to the
// first kind and a missing or empty value for the second; in a configuration file a Nothing option
// is written with true or false instead.
enum class Takes { Nothing, Value };

// One row of an option table. A row alone only makes the name known: one that the assign callback
// does not handle is accepted and has no effect beyond its entry in `seen`, so a new option needs
// its line in the callback as well.
struct OptionSpec {
    // With its dashes, as `seen`, the callbacks and the mode checks compare it; ParseConfigText
    // puts "--" before a key to match.
    const char* name;
    char letter;  // the short form; 0: none
    Takes takes;
    bool repeats = false;  // may be given several times
    bool whole = false;    // taken only by its whole name, never shortened
};

using Specs = std::vector<OptionSpec>;

// The options that came after the first ones (--serve, --station, ...) are
// taken by their whole names only: every beginning that named an option
// before they came ("--se", "--s", "--lo", "--re") still names the same one.
// clang-format off
const Specs kOptions = {
    {"--dir", 'd', Takes::Value},        {"--port", 'p', Takes::Value, true},
    {"--set", 's', Takes::Value},        {"--check", 'c', Takes::Value},
    {"--quiet", 'q', Takes::Nothing},    {"--list", 'l', Takes::Nothing},
    {"--help", 'h', Takes::Nothing},     {"--version", 'V', Takes::Nothing},
    {"--force", 0, Takes::Nothing},      {"--wait", 0, Takes::Nothing},
    {"--count", 0, Takes::Value},        {"--log", 0, Takes::Value},
    {"--ports", 0, Takes::Nothing},      {"--no-bell", 0, Takes::Nothing},
    {"--serve", 0, Takes::Value, false, true},
    {"--serve-token", 0, Takes::Value, false, true},
    {"--station", 0, Takes::Value, false, true},
    {"--operator", 0, Takes::Value, false, true},
    {"--lot", 0, Takes::Value, false, true},
    {"--scan", 0, Takes::Nothing, false, true},
    {"--scan-port", 0, Takes::Value, false, true},
    {"--require-scan", 0, Takes::Nothing, false, true},
    {"--rework", 0, Takes::Nothing, false, true},
    {"--sha256", 0, Takes::Value, false, true},
    {"--release", 0, Takes::Value, false, true},
    {"--usb-id", 0, Takes::Value, true, true},
    {"--db", 0, Takes::Value, false, true},
    {"--spool", 0, Takes::Value, false, true},
    {"--config", 0, Takes::Value, false, true},
};
// clang-format on

// The option `name` stands for: its exact name, else the one option it is
// the beginning of ("--vers"); none, with the reason, when it names none or
// several.
const OptionSpec* FindOption(const Specs& specs, const std::string& name, std::string& why) {
    // An exact name wins at once, whatever has been gathered: "--port" is taken although "--ports"
    // begins with it too, while "--por" fits both and is ambiguous. The result points into
    // `specs`, so the table has to outlive it.
    std::vector<const OptionSpec*> candidates;
    for (const OptionSpec& spec : specs) {
        const std::string full = spec.name;
        if (name == full) return &spec;
        // More than the two dashes is needed, since every name begins with them: "--=x" arrives
        // here as "--" and is reported as unknown. A `whole` option never becomes a candidate, so
        // "--sta" is unknown rather than short for --station.
        if (!spec.whole && name.size() > 2 && full.compare(0, name.size(), name) == 0)
            candidates.push_back(&spec);
    }
    if (candidates.size() == 1) return candidates[0];
    if (candidates.empty()) {
        why = "unknown option '" + name + "'";
        return nullptr;
    }
    why = "option '" + name + "' is ambiguous: it may be";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Makes the list read as a sentence: " or " comes before the last name and a comma before
        // those in between. "--l" ends in "it may be '--list' or '--log'".
        why += i == 0 ? " '" : i + 1 == candidates.size() ? " or '" : ", '";
        why += candidates[i]->name;
        why += '\'';
    }
    return nullptr;
}

// Letters match in their own case: -V is an option and -v is unknown. The test for 0 keeps a NUL
// character from matching the rows that have no letter.
const OptionSpec* FindLetter(const Specs& specs, char letter) {
    for (const OptionSpec& spec : specs)
        if (spec.letter != 0 && spec.letter == letter) return &spec;
    return nullptr;
}

// Each option of `args` by getopt's rules (see ParseOptions), handed to
// `assign` with its value once its form is right; `seen` gets the names in
// order. False with the reason at the first that is wrong.
using Assign =
    std::function<bool(const std::string& name, const std::string& value, std::string& error)>;
// Stops at the first problem, with the options before it already handed to `assign`, so on false
// the caller's options are half filled. `seen` grows as options are met and also serves the check
// for doubles; it and `error` have to come in empty.
bool ScanArgs(const Specs& specs, const std::vector<std::string>& args,
              std::vector<std::string>& seen, const Assign& assign, std::string& error) {
    bool optionsEnded = false;
    // One option with its value: `inlineValue`, joined to it; otherwise the
    // next argument when it takes one.
    auto take = [&](const OptionSpec& spec, std::string value, bool inlineValue, std::size_t& i) {
        // The table's full name, whatever was typed, so "-d A --dir B" is caught as given twice
        // and the callbacks have one spelling to compare.
        const std::string name = spec.name;
        for (const std::string& earlier : seen)
            if (earlier == name && !spec.repeats) {
                error = "option '" + name + "' given twice";
                return false;
            }
        // Recorded before the value is looked at, in the order met. The callers' checks of modes
        // and combinations work from this list, not from the stored values alone.
        seen.push_back(name);
        if (spec.takes == Takes::Nothing) {
            // The '=' alone is enough: "--quiet=" is refused although nothing follows it.
            if (inlineValue) error = "option '" + name + "' takes no value";
        } else if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option '" + name + "' needs a value";
                return false;
            }
            // The next argument is the value whatever it looks like: "--dir --quiet" sets the
            // folder to "--quiet". `i` is the index of the loop below, taken by reference, so
            // stepping it here keeps the value from being read again as an option.
            value = args[++i];
        }
        // Catches "--dir=" as well as an empty next argument. An empty `dir` or `db` in the parsed
        // options therefore means that it was not given, which ApplyEnvironment and
        // ParseRecordsOptions rely on.
        if (spec.takes == Takes::Value && value.empty())
            error = "option '" + name + "' needs a value";
        // Holds the text of either form check above, which is why `error` must start out empty.
        // Past this point a value is there exactly when the option takes one.
        if (!error.empty()) return false;
        return assign(name, value, error);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Only the first "--" ends the options; a second one falls through to the next test and is
        // an unexpected argument.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The program takes no operands, so whatever follows "--" is an error. So is a lone "-",
        // which is too short to hold a letter.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            error = "unexpected argument '" + arg + "'";
            return false;
        }
        if (arg[1] == '-') {
            std::string value;
            const std::size_t eq = arg.find('=');
            const bool inlineValue = eq != std::string::npos;
            if (inlineValue) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            }
            const OptionSpec* spec = FindOption(specs, arg, error);
            // FindOption and take have each put their reason into `error` by the time they fail,
            // so both cases just return.
            if (spec == nullptr || !take(*spec, value, inlineValue, i)) return false;
            continue;
        }
        // Letters, each an option, until one that takes a value: the rest
        // of the argument is that value, or else the next argument is.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const OptionSpec* spec = FindLetter(specs, arg[at]);
            if (spec == nullptr) {
                error = "unknown option '-" + arg.substr(at, 1) + "'";
                return false;
            }
            // In "-dDIR" characters follow the d and are its value; in "-ld DIR" the d comes last
            // and take fetches the next argument. An '=' gets no special treatment after a letter:
            // "-d=DIR" gives the value "=DIR".
            const bool joined = spec->takes == Takes::Value && at + 1 < arg.size();
            if (!take(*spec, joined ? arg.substr(at + 1) : std::string(), joined, i)) return false;
            // What followed this letter was its value, so reading on would take those characters
            // for options: "-dql" means the folder "ql", not -d, -q and -l.
            if (spec->takes == Takes::Value) break;
        }
    }
    return true;
}

// The result carries the reason and nothing else, so options stored before the problem do not
// reach the caller.
ParseResult Fail(std::string error) {
    ParseResult result;
    result.error = std::move(error);
    return result;
}

// A count of displays: digits only, 1 to a million.
bool ParseCount(const std::string& text, int& count) {
    // With seven digits at most, `count` stays below 10,000,000 and cannot overflow a 32-bit int;
    // the range test at the end does the rest. Leading zeros use up the seven: "0000012" is 12,
    // "00000012" is refused. `count` may be overwritten even when the answer is false.
    if (text.empty() || text.size() > 7) return false;
    count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + (c - '0');
    }
    return count >= 1 && count <= 1000000;
}

// Empty parts are dropped, so a doubled or trailing separator adds no port: "a::b:" split at ':'
// gives a and b. An empty text gives an empty list, the same as a variable that is not set.
std::vector<CString> SplitList(const std::string& text, char separator) {
    std::vector<CString> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // Without another separator `end` is npos, which substr takes as "the rest of the text".
        const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// 64 hex digits, in either case: lower-case.
bool ParseSha256(const std::string& text, std::string& hex) {
    // The length is tested first, so only a full digest gets through; ParseHexPrefix is the looser
    // form for searches. Lower case leaves one spelling to compare. At a wrong character `hex`
    // keeps the digits read so far, so it means something only when the answer is true.
    if (text.size() != 64) return false;
    hex.clear();
    for (const char c : text) {
        if (c >= '0' && c <= '9') hex += c;
        else if (c >= 'a' && c <= 'f') hex += c;
        else if (c >= 'A' && c <= 'F') hex += static_cast<char>(c - 'A' + 'a');
        else return false;
    }
    return true;
}

// Sets the option `name` (given, with its value when it takes one) in
// `options`, with the checks of its value; false with the reason. The
// command line and a configuration file's lines both come through here.
bool ApplyValue(Options& options, const std::string& name, const std::string& value,
                std::string& error) {
    // Each test stands alone, and a name that fits none is no error: --help, --version, --list and
    // --ports pass with nothing set, and ParseOptions finds them in `seen`. Some values are stored
    // before their check, so after a false the options are not to be used; ParseOptions drops
    // them, and ParseConfigText tries values on a scratch object.
    if (name == "--dir") options.dir = value;
    if (name == "--port") options.ports.push_back(value);
    if (name == "--set") options.set = value;
    if (name == "--check") options.check = value;
    if (name == "--quiet") options.quiet = true;
    if (name == "--force") options.force = true;
    if (name == "--wait") options.wait = true;
    if (name == "--log") options.log = value;
    if (name == "--no-bell") options.noBell = true;
    if (name == "--serve") options.serve = value;
    if (name == "--serve-token") options.serveToken = value;
    if (name == "--station") options.station = value;
    if (name == "--operator") options.operatorName = value;
    if (name == "--lot") options.lot = value;
    // The three names meant for the records share one check. It answers with an empty string when
    // the text is good, so `error` itself tells the result.
    if (name == "--station" || name == "--operator" || name == "--lot") {
        error = CheckRecordName(value, "option '" + name + "'");
        if (!error.empty()) return false;
    }
    if (name == "--scan") options.scan = true;
    if (name == "--scan-port") options.scanPort = value;
    if (name == "--require-scan") options.requireScan = true;
    if (name == "--rework") options.rework = true;
    if (name == "--release") options.release = value;
    if (name == "--db") options.db = value;
    if (name == "--spool") options.spool = value;
    if (name == "--config") options.config = value;
    // The && keeps ParseSha256 from running for other options; when it does run, it stores the
    // lower-case digits itself.
    if (name == "--sha256" && !ParseSha256(value, options.sha256)) {
        error = "option '--sha256' takes the 64 hex digits of a SHA-256, not '" + Printable(value) +
                "'";
        return false;
    }
    if (name == "--usb-id") {
        // No match means that the form was wrong. A good one is appended rather than assigned,
        // since the option may be repeated and each use adds a device.
        const std::optional<UsbIdMatch> match = ParseUsbId(value);
        if (!match) {
            error =
                "option '--usb-id' takes VID:PID or VID:PID:SERIAL (four hex digits "
                "each, as 0403:6001), not '" +
                Printable(value) + "'";
            return false;
        }
        options.usbIds.push_back(*match);
    }
    // ParseCount writes the number straight into the options; "0", "1000001" and "5x" end here
    // with the same message.
    if (name == "--count" && !ParseCount(value, options.count)) {
        error =
            "option '--count' takes a number of displays from 1 to 1000000, not '" + value + "'";
        return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when the text may go into a record, else a full message that begins with
// `source`, such as "option '--lot'". The limit counts characters and not bytes: 64 letters of two
// bytes each pass with 128 bytes. The first bad character decides, before the length is looked at.
std::string CheckRecordName(const std::string& text, const std::string& source) {
    const std::string what = source + " ";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const codec::Utf8Sequence c = codec::DecodeUtf8(text, i);
        // A length of 0 marks bytes that do not decode. It has to return here, since `i` would not
        // move on and the loop would not end.
        if (c.length == 0) return what + "takes UTF-8 text, not '" + Printable(text) + "'";
        // Covers the controls below 0x20, with tab and line ends among them, DEL at 0x7F and the
        // second control block up to 0x9F; 0xA0 and above pass.
        if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0))
            return what + "takes no control character, as in '" + Printable(text) + "'";
        i += c.length;
        ++characters;
    }
    // An empty text never enters the loop and is refused here, with "not 0" at the end of the
    // message.
    if (characters == 0 || characters > 64)
        return what + "takes 1 to 64 characters, not " + std::to_string(characters);
    return std::string();
}

// The hand parser rather than getopt_long: the two C libraries' getopt_long
// differ (GNU permutes and reads POSIXLY_CORRECT, both keep global state
// that needs resetting differently), and with its messages off it cannot
// name the candidates of an ambiguous prefix. The rules are getopt's:
// bundled letters (-ql), a letter's value joined or next (-dDIR, -ld DIR),
// long options by any unambiguous prefix, a value after "=", "--" the end.
ParseResult ParseOptions(const std::vector<std::string>& args, bool wholeRun) {
    std::vector<std::string> seen;
    Options options;
    std::string problem;
    const Assign assign = [&](const std::string& name, const std::string& value,
                              std::string& error) { return ApplyValue(options, name, value, error); };
    // Looks at each option alone: its name, its form and its value. How the options go together is
    // checked further down, which needs the complete list in `seen`.
    if (!ScanArgs(kOptions, args, seen, assign, problem)) return Fail(problem);

    // For the command line alone, before a configuration file is merged in: "--count 5" without
    // --wait must pass here, as the file may hold "wait = true". `mode` is not worked out on this
    // path either, so the result serves for `given` and for single values, not for deciding what
    // to run.
    if (!wholeRun) {
        ParseResult result;
        result.ok = true;
        result.options = options;
        result.given = seen;
        return result;
    }
    // Asks whether an option was given, not what it holds. The names in `seen` are the table's
    // full ones, so -d or a shortened form is found as well.
    auto has = [&](const char* name) {
        for (const std::string& s : seen)
            if (s == name) return true;
        return false;
    };
    // Each mode allows only the options that mean something to it.
    struct ModeSpec {
        const char* option;
        Mode mode;
        // What may stand beside the mode's own option; anything else given is refused.
        std::vector<std::string> allowed;
    };
    const ModeSpec modes[] = {
        {"--help", Mode::Help, {}},          {"--version", Mode::Version, {}},
        {"--ports", Mode::Ports, {}},        {"--list", Mode::List, {"--dir"}},
        {"--check", Mode::Check, {"--dir"}},
    };
    // The first row whose option was given decides. No mode is in another's list, so "--list
    // --version" is refused in the name of --version, and past this loop at most one mode was
    // given. With none, `mode` keeps its default.
    for (const ModeSpec& mode : modes) {
        if (!has(mode.option)) continue;
        for (const std::string& s : seen) {
            if (s == mode.option) continue;
            bool allowed = false;
            for (const std::string& a : mode.allowed) allowed = allowed || a == s;
            if (!allowed) return Fail("option '" + s + "' cannot go with '" + mode.option + "'");
        }
        options.mode = mode.mode;
        break;
    }
    // After a merge these checks see both sources, so either can supply the partner: --count
    // typed, "wait = true" in the file. A "wait = false" adds no argument and does not count as
    // given.
    if (has("--count") && !options.wait) return Fail("option '--count' goes with '--wait'");
    if (has("--no-bell") && !options.wait) return Fail("option '--no-bell' goes with '--wait'");
    if (has("--serve-token") && !has("--serve"))
        return Fail("option '--serve-token' goes with '--serve'");
    // Serials are scanned for the displays a station waits for.
    for (const char* option : {"--scan", "--scan-port"})
        if (has(option) && !options.wait)
            return Fail(std::string("option '") + option + "' goes with '--wait'");
    // Tests only that a database was named, not which kind it is.
    if (has("--spool") && !has("--db")) return Fail("option '--spool' goes with '--db'");
    if (has("--scan") && has("--scan-port"))
        return Fail("option '--scan' cannot go with '--scan-port': the serials come from one");
    // Either source of serials will do. Since both sources need --wait, these two need it as well,
    // without a test of their own.
    for (const char* option : {"--require-scan", "--rework"})
        if (has(option) && !has("--scan") && !has("--scan-port"))
            return Fail(std::string("option '") + option + "' goes with '--scan' or '--scan-port'");

    ParseResult result;
    result.ok = true;
    result.options = options;
    result.given = seen;
    return result;
}

namespace {

// Also drops '\r', so a file with CRLF line ends reads the same as one with LF. Blanks inside the
// text stay. Text of nothing but blanks becomes empty, which ParseConfigText skips as a blank
// line.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Exact names only, without the shortening of FindOption: in a configuration file "port" is a key
// and "por" is not. Null when there is no such option.
const OptionSpec* OptionNamed(const std::string& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.name) return &spec;
    return nullptr;
}

// The options that are no setting of a download: the other modes, and the
// file itself.
bool NotInAFile(const std::string& name) {
    // Compared with the dashes, as the table spells the names. A new mode belongs in this list
    // too, or a configuration file could switch it on.
    for (const char* mode : {"--help", "--version", "--list", "--check", "--ports", "--config"})
        if (name == mode) return true;
    return false;
}

}  // namespace

// Cuts the text into entries, checks each line by itself and stops at the first wrong one, with
// its number in the error. `file` is used for that message alone; nothing is opened here. On false
// `entries` may hold the good lines before the bad one. How the settings go together is left to
// ParseWithConfig.
bool ParseConfigText(const std::string& text, const std::string& file,
                     std::vector<ConfigEntry>& entries, std::string& error) {
    // Emptied first, so that entries of an earlier call are not taken for doubles.
    entries.clear();
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line end; `start` then lands one past the text and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines and comments are skipped, so that the number is the one an
        // editor shows.
        ++number;
        const std::string at = Printable(file) + " line " + std::to_string(number) + ": ";
        // Tested after trimming, so an indented '#' starts a comment too. Later in a line it
        // belongs to the value: "set = usa # east" asks for "usa # east".
        if (line.empty() || line[0] == '#') continue;
        // The first '=' divides the line; further ones, as in a database URL, stay in the value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // The line is not quoted: it may be a secret that lost its key.
            error = at + "no '=' in the line: each is 'key = value'";
            return false;
        }
        // Keeps the line number, so that a double found later can name the line of the first. The
        // value may still be empty here; that is refused further down.
        ConfigEntry entry{number, Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1))};
        if (entry.key.empty()) {
            error = at + "no key before the '='";
            return false;
        }
        const OptionSpec* spec = OptionNamed("--" + entry.key);
        // Keys are written without dashes, so "--dir = x" is an unknown key; rfind from position 0
        // serves as a starts-with test.
        if (spec == nullptr || entry.key.rfind("-", 0) == 0) {
            error = at + "unknown key '" + Printable(entry.key) + "'";
            return false;
        }
        // From here on the key is known to be one of the table's names, so the messages quote it
        // without Printable.
        if (NotInAFile(spec->name)) {
            error = at + "'" + entry.key + "' cannot be set in a configuration file";
            return false;
        }
        // The keys that may repeat, port and usb-id, pass and add up. A double of the others is
        // caught here because ScanArgs, which would meet it after the merge, knows no line
        // numbers.
        for (const ConfigEntry& earlier : entries)
            if (earlier.key == entry.key && !spec->repeats) {
                error = at + "key '" + entry.key + "' given twice (first on line " +
                        std::to_string(earlier.line) + ")";
                return false;
            }
        // The value's own checks, as the option's: the line that is wrong says so.
        if (spec->takes == Takes::Nothing) {
            // Exactly these two words in lower case; "yes", "1" and an empty value are refused.
            if (entry.value != "true" && entry.value != "false") {
                error = at + "key '" + entry.key + "' takes true or false, not '" +
                        Printable(entry.value) + "'";
                return false;
            }
        } else {
            // The value is tried on an Options that is thrown away, just to get the error while
            // the line number is at hand. ApplyValue's own answer can be ignored, as it fills
            // `why` whenever it returns false. The real setting happens after the merge, through
            // the same function.
            Options scratch;
            std::string why;
            if (entry.value.empty())
                why = "key '" + entry.key + "' needs a value";
            else
                ApplyValue(scratch, spec->name, entry.value, why);
            if (!why.empty()) {
                error = at + why;
                return false;
            }
        }
        // Added only once the line has passed in full, so ParseWithConfig can look up each key
        // without testing for null.
        entries.push_back(std::move(entry));
    }
    return true;
}

// Turns the file's entries back into arguments and parses them together with the command line.
// `commandLine` is the earlier parse of the same `args` and is used only for the names given in
// it. `entries` have to come from ParseConfigText, which has made sure that each key is a known
// option.
ParseResult ParseWithConfig(const std::vector<std::string>& args, const ParseResult& commandLine,
                            const std::vector<ConfigEntry>& entries) {
    auto given = [&](const std::string& name) {
        return std::find(commandLine.given.begin(), commandLine.given.end(), name) !=
               commandLine.given.end();
    };
    // The file's options first, each that the command line does not give
    // (a repeating one given there replaces the file's list), then the
    // command line: parsed as one, the combinations are checked as ever.
    std::vector<std::string> merged;
    bool tokenFromFile = false;
    for (const ConfigEntry& entry : entries) {
        const std::string name = "--" + entry.key;
        if (given(name)) continue;
        const OptionSpec* spec = OptionNamed(name);
        if (spec->takes == Takes::Nothing) {
            // A false adds nothing, the same as leaving the key out. No argument switches an
            // option off, so a true in the file cannot be undone from the command line.
            if (entry.value == "true") merged.push_back(name);
        } else {
            // Name and value go into one argument, which ScanArgs splits at the first '=', so an
            // '=' inside the value survives.
            merged.push_back(name + "=" + entry.value);
            // Reached only for options that the command line did not give. A token typed there
            // leaves this false even when the file holds one too, and ServeTokenWarning then still
            // warns.
            tokenFromFile = tokenFromFile || name == "--serve-token";
        }
    }
    // The file's arguments have to come first: a "--" typed on the command line ends the options,
    // and anything behind it would be an unexpected argument.
    merged.insert(merged.end(), args.begin(), args.end());
    // The merge itself cannot cause a "given twice": names from the command line were skipped
    // above, and ParseConfigText has refused doubles within the file.
    ParseResult result = ParseOptions(merged);
    result.options.serveTokenFromFile = tokenFromFile;
    return result;
}

namespace {

// clang-format off
const Specs kRecordsOptions = {
    {"--db", 0, Takes::Value},      {"--spool", 0, Takes::Value},
    {"--unit", 0, Takes::Value},    {"--sha256", 0, Takes::Value},
    {"--release", 0, Takes::Value}, {"--station", 0, Takes::Value},
    {"--lot", 0, Takes::Value},     {"--result", 0, Takes::Value},
    {"--since", 0, Takes::Value},   {"--until", 0, Takes::Value},
    {"--format", 0, Takes::Value},  {"--import", 0, Takes::Value},
    {"--flush", 0, Takes::Nothing}, {"--help", 'h', Takes::Nothing},
};
// clang-format on

// A time as the log writes it (2027-01-03T18:56:00.000Z, the fraction not
// needed), or a date: its first millisecond, UTC.
bool ParseRecordTime(const std::string& text, std::int64_t& utcMs) {
    if (codec::ParseIsoUtc(text, utcMs)) return true;
    // Only text shaped like a bare date is completed to midnight: "2027-01-03" is read as
    // "2027-01-03T00:00:00Z". The digits themselves are still judged by ParseIsoUtc.
    return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
           codec::ParseIsoUtc(text + "T00:00:00Z", utcMs);
}

// Lower-case hex digits, 1 to 64 of them.
bool ParseHexPrefix(const std::string& text, std::string& hex) {
    // Any length up to a full digest will do, so a search can name just the beginning: "3FA"
    // becomes "3fa". As with ParseSha256, `hex` is complete only when the answer is true.
    if (text.empty() || text.size() > 64) return false;
    hex.clear();
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += c;
        else if (c >= 'A' && c <= 'F')
            hex += static_cast<char>(c - 'A' + 'a');
        else
            return false;
    }
    return true;
}

}  // namespace

// Parses the arguments of the records command with ScanArgs and a table of its own, then checks
// how they go together. `ok` is set only on the two paths that succeed, help and a complete set of
// options; the other returns leave a reason in `error`. On failure the options may be partly
// filled and are not to be used.
RecordsParseResult ParseRecordsOptions(const std::vector<std::string>& args) {
    RecordsParseResult result;
    RecordsOptions& o = result.options;
    std::vector<std::string> seen;
    // Writes through `o` into `result` as each option is read. As in ApplyValue, a name from the
    // table without a line here would be accepted and ignored.
    const Assign assign = [&o](const std::string& name, const std::string& value,
                               std::string& error) {
        if (name == "--help") o.help = true;
        if (name == "--db") o.db = value;
        if (name == "--spool") o.spool = value;
        if (name == "--unit") o.unit = value;
        if (name == "--release") o.release = value;
        if (name == "--station") o.station = value;
        if (name == "--lot") o.lot = value;
        if (name == "--result") o.result = value;
        if (name == "--import") o.import = value;
        if (name == "--flush") o.flush = true;
        if (name == "--sha256" && !ParseHexPrefix(value, o.sha256)) {
            error = "option '--sha256' takes the first hex digits of a SHA-256 (1 to 64), not '" +
                    Printable(value) + "'";
            return false;
        }
        // One loop for both ends of the time range, so that they take the same forms and give the
        // same message; the field to store into is picked after the check.
        for (const char* time : {"--since", "--until"}) {
            if (name != time) continue;
            std::int64_t ms = 0;
            if (!ParseRecordTime(value, ms)) {
                error = std::string("option '") + time +
                        "' takes a UTC time as the log writes it (2027-01-03T18:56:00Z) or a "
                        "date (2027-01-03), not '" +
                        Printable(value) + "'";
                return false;
            }
            (name == "--since" ? o.sinceUtcMs : o.untilUtcMs) = ms;
        }
        // The names are taken in lower case only. Without --format the field keeps the value it
        // was created with.
        if (name == "--format") {
            if (value == "table")
                o.format = RecordsFormat::Table;
            else if (value == "json")
                o.format = RecordsFormat::Json;
            else if (value == "csv")
                o.format = RecordsFormat::Csv;
            else {
                error =
                    "option '--format' takes table, json or csv, not '" + Printable(value) + "'";
                return false;
            }
        }
        return true;
    };
    // The reason lands straight in `result.error`, which is still empty at this point, as ScanArgs
    // needs.
    if (!ScanArgs(kRecordsOptions, args, seen, assign, result.error)) return result;
    auto has = [&seen](const std::string& name) {
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    };
    // Comes before the test for --db, so that "records --help" works by itself.
    if (o.help) {
        if (seen.size() > 1) {
            // Names the option that is not --help: the second one for "--help --db x", the first
            // for "--db x --help".
            result.error = "option '" + (seen[0] == "--help" ? seen[1] : seen[0]) +
                           "' cannot go with '--help'";
            return result;
        }
        result.ok = true;
        return result;
    }
    if (o.db.empty()) {
        result.error = "records needs --db URL: the database to read";
        return result;
    }
    // --import and --flush each do one thing: no filter, no format.
    for (const char* mode : {"--import", "--flush"}) {
        if (!has(mode)) continue;
        // Holds everything given against the mode: --import goes with --db alone, --flush with
        // --db and --spool. With both modes given, the pass for --import comes first and refuses
        // --flush.
        for (const std::string& s : seen)
            if (s != mode && s != "--db" && !(s == "--spool" && std::string(mode) == "--flush")) {
                result.error = "option '" + s + "' cannot go with '" + mode + "'";
                return result;
            }
    }
    // Beside --import the spool was already refused in the loop above, so this catches one given
    // to a plain query.
    if (has("--spool") && !has("--flush")) {
        result.error = "option '--spool' goes with '--flush'";
        return result;
    }
    // Tested only when both ends were given. Equal times are refused too: --since includes its
    // moment and --until does not, so nothing could match. One whole day is "--since 2027-01-03
    // --until 2027-01-04".
    if (o.sinceUtcMs && o.untilUtcMs && *o.untilUtcMs <= *o.sinceUtcMs) {
        result.error = "option '--until' names a time before that of '--since'";
        return result;
    }
    result.ok = true;
    return result;
}

// Fills in what the arguments left open, so it has to run after the command line and the
// configuration file are parsed; run earlier, it could not tell what they give. `port` and `dir`
// are the variables' values, null when not set, and `listSeparator` parts several ports.
void ApplyEnvironment(Options& options, const char* port, const char* dir, char listSeparator) {
    // The modes that work on command sets in a folder; for Help, Version and Ports the variable is
    // ignored.
    const bool takesDir =
        options.mode == Mode::Download || options.mode == Mode::List || options.mode == Mode::Check;
    if (takesDir && options.dir.empty() && dir != nullptr && *dir != 0) options.dir = dir;
    // A single port from the command line or the file puts the variable's whole list aside; the
    // two are never mixed.
    if (options.mode == Mode::Download && options.ports.empty() && port != nullptr)
        options.ports = SplitList(port, listSeparator);
}

// Empty when there is nothing to warn about. It judges by the token and serveTokenFromFile alone:
// a token without that flag is taken for one typed on the command line, so this has to be asked
// before a token from anywhere else is put into the options.
std::string ServeTokenWarning(const Options& options) {
    if (options.serveToken.empty() || options.serveTokenFromFile) return std::string();
#ifdef _WIN32
    const char* readers = "(Task Manager, wmic process)";
#else
    const char* readers = "(ps, /proc/PID/cmdline)";
#endif
    return std::string("warning: a token given with --serve-token can be read by every user of "
                       "this machine ") +
           readers + ": give it in FLASHLYN_SERVE_TOKEN instead";
}

// The records database is the POSIX program's alone.
#ifdef _WIN32
constexpr const char* kDbUsage = "";
// Empty rather than left out, so that UsageText can add it on both platforms without an #ifdef of
// its own.
constexpr const char* kRecordsUsage = "";
#else
// A whole line with its line end, indented to continue the form above it. UsageText uses it twice,
// in the plain form and in the --wait form.
constexpr const char* kDbUsage = "                   [--db URL [--spool PATH]]\n";
constexpr const char* kRecordsUsage =
    "       flashlyn-cli records --db URL [--unit SERIAL] [--sha256 HEX] [--release TEXT]\n"
    "                   [--station NAME] [--lot TEXT] [--result TEXT] [--since TIME]\n"
    "                   [--until TIME] [--format table|json|csv]\n"
    "       flashlyn-cli records --db URL --import LOG | --flush [--spool PATH]\n";
#endif
// Shared by the same two forms, so that they cannot drift apart.
constexpr const char* kServeUsage =
    "                   [--serve [ADDR:]PORT [--serve-token TOKEN]]\n";

// Builds the short usage from literals and the shared pieces; HelpText begins with it. Each shared
// piece continues the form before it, so it has to be added directly after that form's own lines.
std::string UsageText() {
    std::string text =
        "usage: flashlyn-cli [--config FILE] [-d DIR] [-p PORT]... [-s NAME] [-q]\n"
        "                   [--force] [--log FILE]\n"
        "                   [--sha256 HEX] [--release FILE] [--usb-id VID:PID[:SERIAL]]...\n"
        "                   [--station NAME] [--operator NAME] [--lot TEXT]\n";
    text += kDbUsage;
    text += kServeUsage;
    text += "       flashlyn-cli --wait [--config FILE] [--count N] [-d DIR] [-p PORT]...\n";
    text += "                   [-s NAME] [--log FILE]\n";
    text += "                   [--scan | --scan-port PORT] [--require-scan] [--rework]\n";
    text += kDbUsage;
    text += kServeUsage;
    text += kRecordsUsage;
    text +=
        "       flashlyn-cli -l [-d DIR]\n"
        "       flashlyn-cli -c NAME [-d DIR]\n"
        "       flashlyn-cli --ports\n"
        "       flashlyn-cli -h | -V\n";
    return text;
}

// Written out by hand, usage lines included, so a change to kRecordsOptions or to the checks in
// ParseRecordsOptions has to be repeated here. The std::string around the first literal is needed
// for the + behind it, as two bare literals cannot be added.
std::string RecordsHelpText() {
    return std::string(
               "usage: flashlyn-cli records --db URL [--unit SERIAL] [--sha256 HEX]\n"
               "                   [--release TEXT] [--station NAME] [--lot TEXT]\n"
               "                   [--result TEXT] [--since TIME] [--until TIME]\n"
               "                   [--format table|json|csv]\n"
               "       flashlyn-cli records --db URL --import LOG\n"
               "       flashlyn-cli records --db URL --flush [--spool PATH]\n") +
           "\n"
           "Shows the records of the records database (--db: an SQLite file or a\n"
           "PostgreSQL server, as a station's --db names it) that every filter given\n"
           "matches, oldest first; adds the records of a log to it; or sends the records\n"
           "a station's spool holds to the server.\n"
           "\n"
           "Options:\n"
           "  --db URL          the database: sqlite:PATH, a path, or postgresql://...\n"
           "  --unit SERIAL     the records of the unit of this scanned serial\n"
           "  --sha256 HEX      the records of command sets whose SHA-256 begins with HEX\n"
           "  --release TEXT    the records of command sets of this release\n"
           "  --station NAME    the records of this station\n"
           "  --lot TEXT        the records of this work order or lot\n"
           "  --result TEXT     the records of this result (completed, display lost, ...)\n"
           "  --since TIME      the records that started at TIME or later: UTC as the log\n"
           "                    writes it (2027-01-03T18:56:00Z) or a date (2027-01-03)\n"
           "  --until TIME      the records that started before TIME\n"
           "  --format FORMAT   table (the default on a terminal), json (JSON Lines, the\n"
           "                    log's own lines; the default otherwise), or csv (a header\n"
           "                    line, then a line per record)\n"
           "  --import LOG      add the records of the JSON Lines log LOG that the\n"
           "                    database lacks (a Windows station's, say); a record\n"
           "                    without its id gets one made from its content, so that a\n"
           "                    second import adds nothing; each line refused is named\n"
           "  --flush           send the records the spool holds to the server\n"
           "  --spool PATH      with --flush: the spool, if not the default one\n"
           "  -h, --help        show this help\n"
           "\n"
           "Exit status:\n"
           "  0    done\n"
           "  1    wrong command line, a database or log that cannot be opened or read,\n"
           "       or a spool that could not be emptied\n"
           "\n"
           "Examples:\n"
           "  flashlyn-cli records --db line3.sqlite --unit SN1234\n"
           "  flashlyn-cli records --db line3.sqlite --release 2.3 --format csv\n"
           "  flashlyn-cli records --db postgresql://flash@db/line3 --station S1 \\\n"
           "      --since 2027-01-03T06:00:00Z\n";
}

// The long help: UsageText and then a run of literals that the compiler joins, with platform
// branches in between. The semicolon stands on its own line because the last literal is there on
// one platform only. The text repeats rules kept in code, such as the order of failures (9, 7, 6,
// 5, 2, 4, 3, 8) from Rank in exit_status.cpp, and nothing ties the two together, so both have to
// be changed at once.
std::string HelpText() {
    return UsageText() +
           "\n"
           "Writes a command set (the firmware of the VK2200 pole display) into the display.\n"
           "A command set is a file named NAME_anything.C1F (Intel HEX text) in the working\n"
           "directory; NAME is its display name. The download sends the display its entry\n"
           "command and unlock text, waits about one second while the display erases its\n"
           "flash, then writes the firmware lines one by one. It takes a few seconds per\n"
           "hundred lines; do not unplug the display meanwhile.\n"
           "\n"
           "Options:\n"
           "  -d, --dir DIR     work in DIR instead of the current directory\n"
           "  -p, --port PORT   write to PORT (for example COM3, /dev/ttyUSB0) instead of the\n"
           "                    display's own USB interface, which is then not looked for;\n"
           "                    give it several times (or, on Linux, a pattern such as\n"
           "                    '/dev/ttyUSB*') to flash one display on each port at once\n"
           "  -s, --set NAME    the command set to download, by display name or file name,\n"
           "                    in any case; needed when the directory holds more than one\n"
           "  -q, --quiet       show no progress, only the messages (and the summary line)\n"
           "  --force           send a command set the checks refuse, as the dialog would\n"
           "                    (never one that --sha256 or --release refuses)\n"
           "  --wait            station mode: wait until the display (each port) is there\n"
           "                    and opens, flash it, wait until it is gone, and again,\n"
           "                    until Ctrl-C; a failed display does not end the station\n"
           "                    (on a terminal it rings the bell)\n"
           "  --count N         with --wait: end after N completed displays (a failed one\n"
           "                    is flashed again and does not count)\n"
           "  --no-bell         with --wait: ring no bell for a failed display\n"
           "  --log FILE        append one JSON line per download to FILE: times, port,\n"
           "                    command set with its size and SHA-256, lines, bytes,\n"
           "                    image CRC-32, result, the record's and the run's ids, the\n"
           "                    station, operator, lot, unit serial and release (never the\n"
           "                    unlock text)\n"
#ifdef _WIN32
           "  --db URL          not in this program: the records database is flashlyn-cli's\n"
           "                    on Linux, where 'records --import' takes this program's log\n"
#else
           "  --db URL          keep every record in this database too, on disk before the\n"
           "                    summary says \"completed\": an SQLite file (sqlite:PATH or\n"
           "                    a path) or a PostgreSQL server (postgresql://USER@HOST/DB;\n"
           "                    its password only from PGPASSWORD or ~/.pgpass); with\n"
           "                    --wait and scans, a serial that completed in an earlier run\n"
           "                    is refused unless --rework\n"
           "  --spool PATH      with a PostgreSQL --db: the SQLite file where the records\n"
           "                    wait while the server does not answer (default: in\n"
           "                    $XDG_STATE_HOME/flashlyn/ or ~/.local/state/flashlyn/)\n"
#endif
           "  --serve [ADDR:]PORT  serve a live web view of the downloads (every port, the\n"
           "                    totals, the last units of the log, the command set) at\n"
           "                    http://ADDR:PORT/, read-only; ADDR is 127.0.0.1 unless\n"
           "                    given (0.0.0.0, [::1]); any but a loopback address needs\n"
           "                    a token\n"
           "  --serve-token TOKEN  the token every reader of the view must give (Bearer\n"
           "                    header, or ?token= once in the browser), 16 characters or\n"
           "                    more (openssl rand -hex 16); FLASHLYN_SERVE_TOKEN gives it\n"
           "                    too and keeps it out of the process list\n"
           "  --station NAME    the station's name in the records (default: the host's)\n"
           "  --operator NAME   who runs the station, for the records (FLASHLYN_OPERATOR\n"
           "                    gives it too)\n"
           "  --lot TEXT        the work order or lot the displays belong to, for the records\n"
           "  --scan            with --wait: read the units' serials from standard input,\n"
           "                    one a line (a barcode scanner that types, or a pipe); each\n"
           "                    binds to the next display that arrives, in the order scanned\n"
           "  --scan-port PORT  with --wait: read them from the serial barcode scanner at\n"
           "                    PORT instead (9600 baud, 8N1)\n"
           "  --require-scan    flash no display until its serial is scanned: one that\n"
           "                    arrives first waits for its scan\n"
           "  --rework          take a serial that completed already in this run (its\n"
           "                    record says rework: true); without it, one is refused\n"
           "  --sha256 HEX      flash the command set only if its SHA-256 is HEX (status 4,\n"
           "                    nothing sent, otherwise, --force or not)\n"
           "  --release FILE    flash only a command set that the release manifest FILE\n"
           "                    (JSON: {\"release\": LABEL, \"sets\": [{\"file\": NAME,\n"
           "                    \"sha256\": HEX}, ...]}) lists with its SHA-256, --force or\n"
           "                    not; each record names the release\n"
           "  --usb-id VID:PID[:SERIAL]  open only ports on this USB device (give it\n"
           "                    several times for several); any other device is not opened\n"
           "  --config FILE     take the download's options from FILE too (see\n"
           "                    Configuration file below); the command line wins\n"
           "  -l, --list        list the command sets: row, display name, file name, kept\n"
           "                    lines\n"
           "  -c, --check NAME  check a command set without a display: lines kept and\n"
           "                    dropped, checksums, address range, and how long its download\n"
           "                    takes; status 4 when a download would refuse it\n"
           "  --ports           list the ports a display may be on, with what is known of\n"
           "                    each (USB ids, serial number, /dev/serial/by-id name)\n"
           "  -h, --help        show this help\n"
           "  -V, --version     show the version\n"
           "  --                end of the options\n"
           "\n"
           "Short options bundle (-qs NAME, -ld DIR); a long option may be shortened to\n"
           "any beginning that names it alone (--vers).\n"
           "\n"
           "Several ports: one download per port, all at once, each with its own pauses; a\n"
           "port that fails ends its own download only. The progress shows one line per\n"
           "port; at the end a table gives each port's result, time and CRC-32, and the\n"
           "exit status is the worst of the ports'.\n"
           "\n"
           "Configuration file (--config): one option a line as KEY = VALUE, KEY the long\n"
           "option's name without its dashes, true or false for an option without value;\n"
           "blank lines and lines beginning with # are skipped. A key the program does not\n"
           "know, a malformed line or a wrong value stops it with the file's line number.\n"
           "An option on the command line replaces the file's (--port replaces its whole\n"
           "list); the file's replace the environment's. A file holding serve-token must\n"
           "be one only its owner can read or write (chmod 600), as the unlock file:\n"
           "\n"
           "  # /etc/flashlyn/line3.conf\n"
           "  dir = /srv/firmware\n"
           "  set = usa\n"
           "  port = /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n"
           "  port = /dev/serial/by-id/usb-FTDI_FT232R_A2-if00-port0\n"
           "  wait = true\n"
           "  log = /var/log/flashlyn/line3.jsonl\n"
           "\n"
#ifndef _WIN32
           "The records command, flashlyn-cli records --db URL [OPTION]..., shows the\n"
           "records of the database that every filter given matches, oldest first (--unit\n"
           "SERIAL, --sha256 HEX, --release TEXT, --station NAME, --lot TEXT, --result\n"
           "TEXT, --since TIME, --until TIME; --format table|json|csv), adds a log's\n"
           "records to it (--import LOG), or sends a station's spool (--flush);\n"
           "'flashlyn-cli records --help' says more.\n"
           "\n"
#endif
           "Environment:\n"
           "  FLASHLYN_PORT      the ports when no --port is given (several separated by\n"
           "                     ':' on Linux, ';' on Windows)\n"
           "  FLASHLYN_DIR       the directory when no --dir is given\n"
           "  FLASHLYN_OPERATOR  the operator when no --operator is given\n"
           "  FLASHLYN_LOCK_DIR  the folder of the ports' lock files (Linux; /var/lock);\n"
           "                     a relative one is taken from where the program started\n"
           "  FLASHLYN_UNLOCK_FILE  the file of the unlock text, in place of\n"
           "                     /etc/flashlyn/unlock-text; it must then exist\n"
           "  NO_COLOR           set and not empty: no colours on the terminal\n"
           "  TERM               dumb or unset (Linux): the progress in plain lines, no\n"
           "                     cursor movement, no colours\n"
           "\n"
           "Before the display is erased the command set is checked: a kept line with a\n"
           "wrong checksum or that is no record, no end-of-file record, records after it,\n"
           "or records after a Ctrl-Z or 0xFF that ends the input refuse it (status 4,\n"
           "nothing sent), each named by its line in the file; --force sends it anyway.\n"
           "A completed download prints one line on standard output, also with --quiet;\n"
           "XXXXXXXX is the CRC-32 of the flash image sent. The display answers nothing:\n"
           "\"completed\" proves what was sent, not what the display holds, nor that one\n"
           "was there (a serial port takes bytes with nothing attached); a port that exists\n"
           "only while the display is plugged in, and --usb-id, give that evidence:\n"
           "\n"
           "  flashlyn-cli: completed FILE: N lines, B bytes, S s, image CRC-32 XXXXXXXX\n"
           "\n"
           "While a download runs, Ctrl-C stops it the way the Stop button does (all of\n"
           "them, and the station); SIGTERM, SIGHUP and SIGQUIT do the same. A second\n"
           "signal changes nothing: every download still ends with its record and its\n"
           "port's lock given up, and the first signal's status stands. The progress and\n"
           "the messages go to standard error; standard output holds only the results\n"
           "(the summary lines, the table, --list, --check, --ports). On a terminal the\n"
           "results are green, red or yellow.\n"
           "Control characters in names are shown escaped (\\n, \\x1b).\n"
           "\n"
           "Exit status:\n"
           "  0    the download completed (or --list, --check, --help, --version succeeded)\n"
           "  1    wrong command line or configuration file, the command set to use is\n"
           "       not clear, the log cannot be written or is no regular file, the\n"
           "       unlock file is refused, or the records database cannot be opened\n"
           "  2    no display found (\"No USB interface detected !\"; the line after it\n"
           "       names the path looked at and why it did not open)\n"
           "  3    no command set in the directory, or none of the name given (or it is\n"
           "       one of those past the first 200, which cannot be chosen)\n"
           "  4    the command-set file could not be loaded, or the checks refuse it\n"
           "       (with --check: it has findings)\n"
           "  5    the port could not be opened, is no serial port, or another program uses it\n"
           "  6    a write to the port failed\n"
           "  7    the display was lost after its erase began (unplugged, powered off): it\n"
           "       is erased and partly written; reconnect it, power it off and on, and\n"
           "       flash it again\n"
           "  8    the display completed, but its record was lost: the log or the records\n"
           "       database could not keep it, or standard output did not take the\n"
           "       summary line\n"
           "  9    the display changed during the download: a write found another device\n"
           "       in the port's place, which got nothing; flash the display again\n"
           "  129  stopped by SIGHUP (on Windows: the console was closed)\n"
           "  130  stopped by Ctrl-C; power the display off and on, then download again\n"
           "  131  stopped by SIGQUIT (Ctrl-\\)\n"
           "  143  stopped by SIGTERM\n"
           "With several ports or --wait the status is the worst of the downloads': a\n"
           "failed one (9, 7, 6, 5, 2, 4, 3, 8) before a stopped one before 0.\n"
           "\n"
           "Files:\n"
           "  NAME_*.C1F         the command sets, in the working directory (--dir)\n"
           "  /dev/vkpdx         the display's own USB interface, used when no port is\n"
           "                     given (on Windows \\\\.\\VKPDX\\)\n"
           "  /var/lock/LCK..*   the ports' lock files, as other serial programs keep them\n"
           "  /etc/flashlyn/unlock-text  the unlock text the display expects, when there:\n"
           "                     18 printable ASCII characters (a line end after them\n"
           "                     allowed), a regular file owned by root or the user and\n"
           "                     readable by its owner alone (chmod 600); a file that is\n"
           "                     not stops every download, status 1. Without it, the\n"
           "                     build's own. Never printed (on Windows\n"
           "                     %ProgramData%\\Flashlyn\\unlock-text, not a link)\n"
           "\n"
           "Examples:\n"
           "  flashlyn-cli --list --dir firmware\n"
           "  flashlyn-cli --check usa --dir firmware\n"
           "  flashlyn-cli --dir firmware --set usa --port /dev/ttyUSB0 --log line3.jsonl\n"
           "  flashlyn-cli --dir firmware --set usa --wait -p '/dev/ttyUSB*' --log line3.jsonl\n"
#ifndef _WIN32
           "  flashlyn-cli records --db line3.sqlite --unit SN1234\n"
#endif
        ;
}

}  // namespace cli
