#include "cli/options.h"

namespace cli {

namespace {

// Whether an option stands alone or uses up a value; the parser goes by it to decide if the next
// argument belongs to the option.
enum class Takes { Nothing, Value };

struct OptionSpec {
    const char* name;
    Takes takes;
};

const OptionSpec kOptions[] = {
    {"--dir", Takes::Value},    {"--port", Takes::Value},      {"--set", Takes::Value},
    {"--check", Takes::Value},  {"--quiet", Takes::Nothing},   {"--list", Takes::Nothing},
    {"--help", Takes::Nothing}, {"--version", Takes::Nothing}, {"--force", Takes::Nothing},
};

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.name) return &spec;
    return nullptr;
}

// Starts from a fresh result, so the options read before the error are dropped and just the
// message goes back.
ParseResult Fail(std::string error) {
    ParseResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
    std::vector<std::string> seen;
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (name == "-h") name = "--help";
        if (name.rfind("--", 0) == 0) {
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                inlineValue = true;
            }
        }
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr) {
            if (name.rfind("-", 0) == 0) return Fail("unknown option '" + name + "'");
            return Fail("unexpected argument '" + name + "'");
        }
        for (const std::string& earlier : seen)
            if (earlier == name) return Fail("option '" + name + "' given twice");
        seen.push_back(name);

        if (spec->takes == Takes::Nothing) {
            if (inlineValue) return Fail("option '" + name + "' takes no value");
        } else if (!inlineValue) {
            if (i + 1 >= args.size()) return Fail("option '" + name + "' needs a value");
            value = args[++i];
        }
        if (spec->takes == Takes::Value && value.empty())
            return Fail("option '" + name + "' needs a value");

        if (name == "--dir") options.dir = value;
        if (name == "--port") options.port = value;
        if (name == "--set") options.set = value;
        if (name == "--check") options.check = value;
        if (name == "--quiet") options.quiet = true;
        if (name == "--force") options.force = true;
    }

    auto has = [&](const char* name) {
        for (const std::string& s : seen)
            if (s == name) return true;
        return false;
    };
    // Each mode allows only the options that mean something to it.
    struct ModeSpec {
        const char* option;
        Mode mode;
        std::vector<std::string> allowed;
    };
    const ModeSpec modes[] = {
        {"--help", Mode::Help, {}},
        {"--version", Mode::Version, {}},
        {"--list", Mode::List, {"--dir"}},
        {"--check", Mode::Check, {"--dir"}},
    };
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

    ParseResult result;
    result.ok = true;
    result.options = options;
    return result;
}

std::string UsageText() {
    return "usage: flashlyn-cli [--dir DIR] [--port NAME] [--set NAME] [--quiet] [--force]\n"
           "       flashlyn-cli --list [--dir DIR]\n"
           "       flashlyn-cli --check NAME [--dir DIR]\n"
           "       flashlyn-cli --help | --version\n";
}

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
           "  --dir DIR     work in DIR instead of the current directory\n"
           "  --port NAME   write to the port NAME (for example COM3, /dev/ttyUSB0) instead of\n"
           "                the display's own USB interface, which is then not looked for\n"
           "  --set NAME    the command set to download, by display name or file name, in\n"
           "                any case; needed when the directory holds more than one\n"
           "  --quiet       show no progress, only the messages (and the summary line)\n"
           "  --force       send a command set the checks refuse, as the dialog would\n"
           "  --list        list the command sets: row, display name, file name, kept lines\n"
           "  --check NAME  check a command set without a display: lines kept and dropped,\n"
           "                checksums, address range, and how long its download takes;\n"
           "                status 4 when a download would refuse it\n"
           "  --help        show this help\n"
           "  --version     show the version\n"
           "\n"
           "Before the display is erased the command set is checked: a kept line with a\n"
           "wrong checksum or that is no record, no end-of-file record, records after it,\n"
           "or records after a Ctrl-Z or 0xFF that ends the input refuse it (status 4,\n"
           "nothing sent), each named by its line in the file; --force sends it anyway.\n"
           "A completed download prints one line on standard output, also with --quiet:\n"
           "  flashlyn-cli: completed FILE: N lines, B bytes, S s, image CRC-32 XXXXXXXX\n"
           "the CRC-32 of the flash image the display now holds.\n"
           "\n"
           "While a download runs, Ctrl-C stops it the way the Stop button does; a second\n"
           "Ctrl-C ends the program at once. Messages go to standard error; control\n"
           "characters in names are shown escaped (\\n, \\x1b).\n"
           "\n"
           "Exit status:\n"
           "  0    the download completed (or --list, --check, --help, --version succeeded)\n"
           "  1    wrong command line, or the command set to use is not clear\n"
           "  2    no display found (\"No USB interface detected !\")\n"
           "  3    no command set in the directory, or none of the name given (or it is\n"
           "       one of those past the first 200, which cannot be chosen)\n"
           "  4    the command-set file could not be loaded, or the checks refuse it\n"
           "       (with --check: it has findings)\n"
           "  5    the port could not be opened, is no serial port, or another program uses it\n"
           "  6    a write to the port failed\n"
           "  130  stopped by Ctrl-C; power the display off and on, then download again\n";
}

}  // namespace cli
