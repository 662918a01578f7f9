#pragma once
// The run on the dialog, after the command line was read: the dialog's
// start-up, the command set chosen, and the list, the check, or the checks
// before the erase that hand a checked command set to the downloads.

#include <optional>
#include <string>

#include "cli/base/download_job.h"
#include "cli/base/options.h"
#include "cli/base/platform.h"
#include "cli/run/set_checks.h"

namespace cli {

struct SessionResult {
    int status = 0;                  // without a job: the run's exit status
    std::optional<DownloadJob> job;  // a command set checked for the download
    // A command set the checks refused, and why: for the log.
    std::optional<DownloadJob> refused;
    std::string refusal;
    // A download asked for whose display did not start (not there, busy,
    // not opening): an attempt for the log too.
    bool startFailed = false;
};

// `pins`: the firmware a download may send, checked before the entry command.
SessionResult RunSession(Platform& platform, const Options& options, const SetPins& pins = {});

}  // namespace cli
