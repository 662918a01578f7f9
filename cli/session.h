#pragma once
// One run on the dialog, after the command line was read: the dialog's
// start-up, the command set chosen, and the list, the check, or the checks
// before the download on every port.

#include "cli/download_log.h"
#include "cli/options.h"
#include "cli/platform.h"

namespace cli {

// Returns the exit status; `log` none: no log.
int RunSession(Platform& platform, const Options& options, DownloadLog* log);

}  // namespace cli
