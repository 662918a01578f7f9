#pragma once
// The download on every port named (none: the display's fixed path), or with
// --wait the station: a driver of the dialog per port while it downloads, its
// view, and its report, all on one thread.

#include "cli/base/download_job.h"
#include "cli/base/options.h"
#include "cli/base/platform.h"
#include "cli/base/port_names.h"
#include "cli/base/run_identity.h"
#include "cli/base/station_observer.h"
#include "cli/records/record_sink.h"
#include "cli/report/download_log.h"
#include "framework/text_input.h"

namespace cli {

// `identity`: who and what every record names; `scans`, if any: the units'
// serials as a station scans them. Returns the worst exit status of the downloads on options.ports.
// With
// --wait, each of the patterns of `names` is matched again as devices come,
// each new match a port. `observer`, if any, hears of every port and
// download as it goes. `records`, if any: the records database (--db) each
// record goes to after the log, and the earlier runs a scanned serial is
// checked against.
int RunParallelDownloads(Platform& platform, const Options& options, const RunIdentity& identity,
                         fw::ITextInput* scans, DownloadLog* log, const DownloadJob& job,
                         PortNames& names, StationObserver* observer = nullptr,
                         const StationRecords* records = nullptr);

}  // namespace cli
