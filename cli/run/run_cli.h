#pragma once
// flashlyn-cli on what a platform provides: the command line and the
// environment read, the ports named resolved, the log opened, then the
// session on the dialog and the downloads of the command set it checked.

#include <string>
#include <vector>

#include "cli/base/platform.h"

namespace cli {

// Runs the program with `args` (without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args, Platform& platform);
// The same with main's arguments.
int RunCli(int argc, char** argv, Platform& platform);

}  // namespace cli
