#pragma once
// The command line of flashlyn-cli.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/usb_id.h"
#include "framework/types.h"

namespace cli {

enum class Mode { Download, List, Check, Ports, Help, Version };

struct Options {
    Mode mode = Mode::Download;
    CString dir;                 // empty: stay in the current directory
    std::vector<CString> ports;  // none: probe the fixed interface path; several: one download each
    CString set;                 // the command set to download; empty: the only one
    CString check;               // --check NAME
    bool quiet = false;
    bool force = false;   // send a command set the checks refuse
    bool wait = false;    // station: wait for each display, flash it, wait for it to go
    int count = 0;        // with wait: end after this many displays; 0: until Ctrl-C
    CString log;          // append one JSON line per download to this file
    bool noBell = false;  // a station on a terminal rings no bell for a failed display
    std::string serve;       // [ADDR:]PORT of the live web view; "": none
    std::string serveToken;  // the token its readers must give; "": none given

    // Who and what every record names.
    std::string station;       // --station; "": the host's name
    std::string operatorName;  // --operator, else FLASHLYN_OPERATOR; "": none
    std::string lot;           // --lot: the work order or lot; "": none
    // Unit serials scanned (a station's): from standard input (--scan) or a
    // serial barcode scanner at a port (--scan-port).
    bool scan = false;
    CString scanPort;
    bool requireScan = false;  // a display with no serial waiting is not flashed
    bool rework = false;       // a serial completed already is taken again
    // The firmware pinned: the command set's SHA-256 (64 lower-case hex
    // digits; "": none), the release manifest's path ("": none).
    std::string sha256;
    CString release;
    // --usb-id: the USB devices a port may be; none: any.
    std::vector<UsbIdMatch> usbIds;
    // --db URL: every record into this database too; "": none. --spool PATH:
    // where a PostgreSQL server's records wait; "": the user's state folder.
    std::string db;
    std::string spool;
    // --config FILE: the options' defaults from this file; "": none.
    CString config;
    bool serveTokenFromFile = false;  // the token came from the file, not the command line
};

// Checks a name the records carry (--station, --operator, --lot): 1 to 64
// characters of UTF-8 text, no control character; "" when it is one, else
// the reason, naming `source` ("option '--lot'", "FLASHLYN_OPERATOR").
std::string CheckRecordName(const std::string& text, const std::string& source);

// The environment's defaults: FLASHLYN_PORT for --port (several separated by
// the platform's path-list separator) and FLASHLYN_DIR for --dir, used when
// the command line names none and the mode takes them.
void ApplyEnvironment(Options& options, const char* port, const char* dir, char listSeparator);

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // what was wrong, when not ok
    std::vector<std::string> given;  // the long names of the options given, in order
};

// Parses the arguments after the program name, as getopt_long would. Long
// options may be shortened to any prefix that names one alone (--vers), and
// take their value as the next argument or after "="; short ones bundle
// (-ql) and take theirs as the next argument or joined to the letter
// (-dDIR, -ld DIR); "--" ends the options. `wholeRun` false: each option
// and its value alone, not whether they go together (a configuration file
// may give the rest).
ParseResult ParseOptions(const std::vector<std::string>& args, bool wholeRun = true);

// One `key = value` line of a configuration file (--config): the key is a
// long option's name without its dashes.
struct ConfigEntry {
    int line = 0;
    std::string key;
    std::string value;
};

// The lines of a configuration file named `file`: blank lines and lines
// that begin with '#' aside, each `key = value` (an option without value
// takes true or false), its value checked as the option's own. False with
// "FILE line N: why" for an unknown key, a malformed line, a key given twice
// that does not repeat, or a value the option refuses.
bool ParseConfigText(const std::string& text, const std::string& file,
                     std::vector<ConfigEntry>& entries, std::string& error);

// The command line `args` (parsed already as `commandLine`) over the file's
// `entries`: an option given on the command line wins (a repeating one
// replaces the file's list), the rest of the file's stand as if given.
ParseResult ParseWithConfig(const std::vector<std::string>& args, const ParseResult& commandLine,
                            const std::vector<ConfigEntry>& entries);

// `flashlyn-cli records ...`: the records database's records, an import of
// a log into it, or a flush of a station's spool.
constexpr const char* kRecordsCommand = "records";
// Auto: a table on a terminal, else JSON Lines.
enum class RecordsFormat { Auto, Table, Json, Csv };
struct RecordsOptions {
    bool help = false;
    std::string db;     // needed
    std::string spool;  // with --flush; "": the user's state folder
    // The records asked for; "" and none: all.
    std::string unit, sha256, release, station, lot, result;
    std::optional<std::int64_t> sinceUtcMs, untilUtcMs;
    RecordsFormat format = RecordsFormat::Auto;
    std::string import;  // a JSON Lines log to load; "": none
    bool flush = false;
};
struct RecordsParseResult {
    bool ok = false;
    RecordsOptions options;
    std::string error;
};
// The arguments after "records", by the same rules as ParseOptions.
RecordsParseResult ParseRecordsOptions(const std::vector<std::string>& args);

// The warning for a token given with --serve-token, which every user of the
// machine can read (ps, /proc/PID/cmdline); "": none given there.
std::string ServeTokenWarning(const Options& options);

// The synopsis, and the full help a newcomer reads.
std::string UsageText();
std::string HelpText();
// `records --help`.
std::string RecordsHelpText();

}  // namespace cli
