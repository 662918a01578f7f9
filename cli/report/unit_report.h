#pragma once
// What the program says of one finished download (a unit): its exit status,
// the summary line, the line it adds to the dialog's message on a failure,
// the log record, and the table of every download at the end. Bare lines:
// no program name, no line feed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/download_job.h"
#include "cli/base/run_identity.h"
#include "cli/drive/dialog_driver.h"
#include "cli/report/download_log.h"
#include "framework/files.h"
#include "framework/serial_ports.h"

namespace cli {

// One finished download, as the table at the end lists it.
struct UnitResult {
    int unit = 0;         // the display's number, counted from 1
    std::size_t row = 0;  // the port's place on the command line
    std::string port;     // as opened, printable
    int status = 0;
    // The display completed (its record may still have been lost): it counts
    // toward --count and the yield.
    bool completed = false;
    std::int64_t ms = 0;
    std::optional<std::uint32_t> crc;
    std::string serial = {};  // the unit's scanned serial, printable; "": none
};

// The end of one download in words.
struct UnitLines {
    // "completed FILE: N lines, ..." or "RESULT: the dialog's message".
    std::string summary;
    // What the program adds to a failure: where it stopped, or why; "": nothing.
    std::string failure;
    // After the erase began: the firmware line the download stopped at, from 1.
    std::optional<int> failedLine;
    // What to do with the display it left erased; "": nothing.
    std::string advice;
};

// The exit status of a download: that of the dialog's last message; one
// that stopped on Ctrl-C (or was never pressed for it) takes
// `interruptStatus`, and a port that no longer
// opened once the entry command went out is a lost display. `vanished`: the command set
// had left the directory before the port started.
int UnitStatus(const DownloadOutcome& outcome, bool vanished, std::optional<int> interruptStatus);

// `file`: the command set's name, printable; `fixedPath`: no port was named.
UnitLines DescribeUnit(const DownloadJob& job, const std::string& file,
                       const DownloadOutcome& outcome, int status, std::int64_t ms, bool fixedPath,
                       bool vanished);

// Why a download's dialog found no command set, for its record: the folder
// it looked in, by its path, and the system's reason when that could not be
// searched (a folder removed meanwhile).
std::string NoCommandSetReason(fw::IFileApi& files);

// The log's record of the download that began at `startUtcMs` on the wall
// clock and took `ms` on the steady one: it ends `ms` after its start.
DownloadRecord UnitRecord(const DownloadJob& job, const std::string& sha256,
                          const DownloadOutcome& outcome, const UnitLines& lines, int status,
                          std::int64_t startUtcMs, std::int64_t ms);

// The record of a command set the checks refused, for each port it was meant
// for: nothing was sent.
DownloadRecord RefusedRecord(const DownloadJob& job, const std::string& sha256, const CString& port,
                             int status, const std::string& reason, std::int64_t utcMs);

// The record's own fields of the run: the unit, the host, this program's
// version, the port's stable names and whether --force was given.
void NameStation(DownloadRecord& record, std::optional<int> unit, const std::string& host,
                 const fw::PortStableNames& names, bool force);

// Who and what the record names: the run's identity, the record's own id,
// the unit's scanned serial ("": none) and whether it was taken again.
void NameUnit(DownloadRecord& record, const RunIdentity& identity, const std::string& recordId,
              const std::string& unitSerial = std::string(), bool rework = false);

// The station's totals: "N completed, M failed, K stopped; yield Y%", the
// yield being completed / (completed + failed) ("-" before either); a
// stopped display counts in neither. `colour`: each count above 0 in its
// results' colour, as the table shows them (for a terminal).
std::string FormatTotals(const std::vector<UnitResult>& results, bool colour = false);

// The table of the downloads: ports in the order given, or with `units` (the
// station) the displays in the order they came, numbered, and their totals;
// `colour`: each result in its colour (for a terminal).
std::string FormatUnitTable(std::vector<UnitResult> results, bool units, bool colour = false);

}  // namespace cli
