#pragma once
// Where a finished unit's result goes. The runner decides the result once
// and hands it to an ordered list of sinks, each of one job: the log first
// (on disk before anything says "completed"), the summary, the terminal's
// lines, the web view, the bell and the totals. A sink that cannot keep its
// part says so in the result, which fails the unit; a new place for results
// is a new sink and touches no other.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/base/options.h"
#include "cli/base/platform.h"
#include "cli/base/station_observer.h"
#include "cli/drive/dialog_driver.h"
#include "cli/report/download_log.h"
#include "cli/report/unit_report.h"
#include "cli/term/run_lines.h"

namespace cli {

// One finished download, as the runner decided it.
struct FinishedUnit {
    UnitResult result;  // its status worsens with every part lost
    std::string label;  // the port as shown
    // One port without the station: shown as the dialog shows it.
    bool single = false;
    DownloadOutcome outcome;
    UnitLines lines;
    DownloadRecord record;  // its exit status is the display's own, whatever was lost
    // What could not be kept, a line each (no program name), in the order
    // the sinks found it.
    std::vector<std::string> losses;

    // A part of the result is lost: the unit fails with kExitRecordLost,
    // though its display completed; a failed display keeps its own status.
    void Lost(const std::string& line);
};

class UnitSink {
public:
    virtual ~UnitSink() = default;
    virtual void Take(FinishedUnit& unit) = 0;
};

using UnitSinks = std::vector<std::unique_ptr<UnitSink>>;

// Which of the two streams show colours.
struct StreamColours {
    bool out = false;
    bool err = false;
};

// The log's record, appended whole and on disk.
std::unique_ptr<UnitSink> LogSink(DownloadLog& log);

// The summary line ("completed FILE: ..." on standard output; a failure's
// result on standard error beside the others'), and whether standard output
// kept it. `summaries` is set once a summary went to standard output, and
// `lossSaid` once its loss was told.
struct SummaryState {
    bool summaries = false;
    bool lossSaid = false;
};
std::unique_ptr<UnitSink> SummarySink(Platform& platform, const Options& options,
                                      const RunLines& lines, StreamColours colours,
                                      SummaryState& state);

// The lines the program adds: where a failure stopped and why, what to do
// with the display, the ports found after one that did not open, and what
// the sinks before could not keep.
std::unique_ptr<UnitSink> TerminalSink(Platform& platform, const RunLines& lines);

// The live web view.
std::unique_ptr<UnitSink> ObserverSink(StationObserver& observer);

// The run's results, for its table and status; a station's operator also
// hears each display that failed and sees the shift's totals.
std::unique_ptr<UnitSink> TallySink(Platform& platform, const Options& options,
                                    const RunLines& lines, std::vector<UnitResult>& finished);

}  // namespace cli
