#pragma once
// The command line of flashlyn-cli.

#include <string>
#include <vector>

#include "framework/types.h"

namespace cli {

enum class Mode { Download, List, Check, Help, Version };

struct Options {
    Mode mode = Mode::Download;
    CString dir;    // empty: stay in the current directory
    CString port;   // empty: probe the fixed interface path
    CString set;    // the command set to download; empty: the only one
    CString check;  // --check NAME
    bool quiet = false;
    bool force = false;  // send a command set the checks refuse
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // what was wrong, when not ok
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after "=".
ParseResult ParseOptions(const std::vector<std::string>& args);

// The synopsis, and the full help a newcomer reads.
std::string UsageText();
std::string HelpText();

}  // namespace cli
