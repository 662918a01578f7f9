/*
 * Turns the outcome of a download into its exit status, its wording and its log record. UnitStatus
 * comes first, DescribeUnit words the result from that status, and UnitRecord copies both into the
 * record, so all three must work with the same status. NameStation and NameUnit then add who,
 * where and which unit, while RefusedRecord serves a command set that was never sent. FormatTotals
 * and FormatUnitTable work on the collected results of many downloads.
 */
#include "cli/report/unit_report.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/report/download_report.h"
#include "cli/report/open_failure.h"
#include "cli/term/terminal.h"
#include "codec/crc32.h"

#ifndef FLASHLYN_VERSION
#error FLASHLYN_VERSION is set by the build
#endif

namespace cli {

// The order of the tests decides which cause wins. Without a message, a vanished set outranks the
// interrupt. With one, the interrupt replaces only the stopped status, so a download that
// completed or failed before Ctrl-C took effect keeps its own result. A changed device then
// overrides whatever else the message said, a completion included.
int UnitStatus(const DownloadOutcome& outcome, bool vanished, std::optional<int> interruptStatus) {
    // No message: the download never began, the set gone or a stop before
    // the press.
    if (!outcome.status) return vanished ? kExitNoCommandSet : interruptStatus.value_or(kExitUsage);
    if (*outcome.status == kExitStopped && interruptStatus) return *interruptStatus;
    if (outcome.deviceChanged) return kExitDisplayChanged;
    // Each write opens the port anew: one that no longer opens after the
    // entry command went out is a display gone in the middle of its erase
    // or its lines, not a port that never was.
    if (*outcome.status == kExitPortFailed && outcome.entrySent) return kExitDisplayLost;
    return *outcome.status;
}

// `status` must be the answer of UnitStatus, since it picks the wording here, not the status
// inside the outcome. A status that the chain of failures does not name, such as a stop by the
// user, leaves `failure` empty and has only its summary.
UnitLines DescribeUnit(const DownloadJob& job, const std::string& file, const DownloadOutcome& o,
                       int status, std::int64_t ms, bool fixedPath, bool vanished) {
    UnitLines lines;
    if (status == kExitCompleted)
        lines.summary =
            FormatCompletion(file, o.lineCount, static_cast<std::size_t>(o.bytesWritten), ms,
                             o.imageCrc32.value_or(0));
    else
        lines.summary = ResultOfStatus(status) + (o.message.empty() ? "" : ": " + o.message);

    // After the erase began: where the download stopped, from 1; 0 when it
    // stopped at the unlock text, before the first line.
    const int stopped = std::max(0, o.linesSent);
    // Turns the count from 1 into an index from 0. Both 0 and 1 give index 0, and 7 gives index 6;
    // the inner maximum keeps the result from going below zero before it becomes unsigned.
    const auto placeOf = static_cast<std::size_t>(std::max(1, stopped) - 1);
    // There is no place before the entry command went out, nor when the index lies past the kept
    // lines, as it does for an empty set. The null pointer carries this to the branches below.
    const bool placed = o.entrySent && placeOf < job.review.kept.size();
    const KeptLine* place = placed ? &job.review.kept[placeOf] : nullptr;

    // Tested before the status, so that a missing set is named as the reason whatever the status
    // says. The conditions at the end exclude it too, so it gets neither a failed line nor advice.
    if (vanished) {
        lines.failure = file + " is no longer in the directory";
    } else if (status == kExitDisplayLost) {
        lines.failure = place ? FormatDisplayLost(file, stopped, o.lineCount, place->fileLine,
                                                  Printable(AddressField(place->text)))
                              : file + ": the display was lost";
        if (o.openFailure) {
            lines.failure += " (";
            lines.failure += Printable(o.port) + ": " + OpenFailureReason(*o.openFailure) + ")";
        }
    } else if (status == kExitDisplayChanged) {
        lines.failure =
            file + ": the display changed during the download: it was not flashed; flash it again";
    } else if (status == kExitPortFailed && o.openFailure) {
        // A port failure that comes without details adds nothing here, and the summary has to
        // speak for it.
        lines.failure = OpenFailureLine(o.port, *o.openFailure, fixedPath);
    } else if (status == kExitWriteFailed && !place) {
        lines.failure = file +
                        ": the write failed before the first firmware line (entry command or "
                        "unlock text)";
    } else if (status == kExitWriteFailed) {
        // `place` may be dereferenced here because the branch before took the write failures that
        // have none.
        lines.failure = FormatWriteFailure(file, stopped, o.lineCount, place->fileLine,
                                           Printable(AddressField(place->text)));
    }
    if (!vanished && place && (status == kExitDisplayLost || status == kExitWriteFailed)) {
        lines.failedLine = static_cast<int>(placeOf) + 1;
        lines.advice = ErasedDisplayAdvice();
    }
    // A changed display gets the line alone, as its failure text already says to flash it again.
    if (!vanished && place && status == kExitDisplayChanged)
        lines.failedLine = static_cast<int>(placeOf) + 1;
    return lines;
}

std::string NoCommandSetReason(fw::IFileApi& files) {
    CString dir;
    if (!files.GetCurrentDirectory(dir)) return "the directory of the command sets cannot be read";
    std::string line = Printable(dir);
    line += " holds no command set (NAME_*.C1F)";
    // The search is made for its failure, not for its matches. LastFailure is read right after it,
    // before another call on `files` could put a different failure in its place.
    const std::unique_ptr<fw::IFileSearch> search =
        files.FindFile(dir + fw::kPathSeparator + "*.*");
    const fw::FileFailure failure = files.LastFailure();
    if (!search && failure.cause != fw::FileFailure::Cause::None)
        line += ": " + Printable(failure.text);
    return line;
}

DownloadRecord UnitRecord(const DownloadJob& job, const std::string& sha256,
                          const DownloadOutcome& o, const UnitLines& lines, int status,
                          std::int64_t startUtcMs, std::int64_t ms) {
    DownloadRecord r;
    r.startUtcMs = startUtcMs;
    // Computed rather than read from the clock, so end minus start equals the duration even if the
    // wall clock is set during the download.
    r.endUtcMs = startUtcMs + ms;
    r.port = o.port;
    r.file = job.diskName;
    r.fileBytes = job.bytes.size();
    r.fileSha256 = sha256;
    r.keptLines = o.lineCount;
    r.bytesWritten = o.bytesWritten;
    // A CRC that comes with any other status is dropped, so a value in this record marks a
    // completed image.
    if (status == kExitCompleted) r.imageCrc32 = o.imageCrc32;
    r.durationMs = ms;
    r.result = ResultOfStatus(status);
    r.exitStatus = status;
    r.failedLine = lines.failedLine;
    r.reason = lines.failure;
    return r;
}

// Start and end are the same moment, and the bytes written, duration, CRC and failed line keep the
// record's defaults. With no outcome to ask, the line count comes from the review of the set.
DownloadRecord RefusedRecord(const DownloadJob& job, const std::string& sha256, const CString& port,
                             int status, const std::string& reason, std::int64_t utcMs) {
    DownloadRecord r;
    r.startUtcMs = utcMs;
    r.endUtcMs = utcMs;
    r.port = port;
    r.file = job.diskName;
    r.fileBytes = job.bytes.size();
    r.fileSha256 = sha256;
    r.keptLines = static_cast<int>(job.review.kept.size());
    r.result = ResultOfStatus(status);
    r.exitStatus = status;
    r.reason = reason;
    return r;
}

// Call this after UnitRecord or RefusedRecord: both assign the port, which would undo the
// replacement made at the end here.
void NameStation(DownloadRecord& r, std::optional<int> unit, const std::string& host,
                 const fw::PortStableNames& names, bool force) {
    r.unit = unit;
    r.host = host;
    r.version = FLASHLYN_VERSION;
    r.portById = names.byId;
    r.usbSerial = names.usbSerial;
    // A port named by its device: the record keeps the port it was on.
    if (!names.port.empty()) r.port = names.port;
    r.force = force;
}

void NameUnit(DownloadRecord& r, const RunIdentity& identity, const std::string& recordId,
              const std::string& unitSerial, bool rework) {
    r.recordId = recordId;
    r.runId = identity.runId;
    r.station = identity.station;
    r.operatorName = identity.operatorName;
    r.lot = identity.lot;
    r.release = identity.release;
    r.unitSerial = unitSerial;
    r.rework = rework;
}

// `completed` is asked before the status because a display can complete and still carry a worse
// status when its log record is lost. Testing the status first would count it as failed and lower
// the yield.
std::string FormatTotals(const std::vector<UnitResult>& results, bool colour) {
    int completed = 0, failed = 0, stopped = 0;
    for (const UnitResult& f : results) {
        // Ctrl-C's status and those of the other polite ends are 128 and more.
        if (f.completed)
            ++completed;
        else if (f.status >= 128)
            ++stopped;
        else
            ++failed;
    }
    // A count of none stays plain: the colours point at what happened.
    const auto count = [colour](int n, const char* what, Tone tone) {
        const std::string text = std::to_string(n) + " " + what;
        return colour && n > 0 ? Coloured(text, tone) : text;
    };
    std::string line = count(completed, "completed", Tone::Completed) + ", ";
    line += count(failed, "failed", Tone::Failed) + ", ";
    line += count(stopped, "stopped", Tone::Stopped) + "; yield ";
    // With nothing but stopped displays, or no results at all, the division below would be by
    // zero.
    if (completed + failed == 0) return line + "-";
    char yield[16];
    // Stopped displays stay out of both sides: 9 completed, 1 failed and 2 stopped give 90.0%. The
    // longest text, "100.0%", fits the buffer easily.
    std::snprintf(yield, sizeof yield, "%.1f%%", 100.0 * completed / (completed + failed));
    return line + yield;
}

std::string FormatUnitTable(std::vector<UnitResult> results, bool units, bool colour) {
    // The sort works on the function's own copy and leaves the caller's order alone. Being stable,
    // it keeps several results of one port in the order they came.
    if (!units)
        std::stable_sort(results.begin(), results.end(),
                         [](const UnitResult& a, const UnitResult& b) { return a.row < b.row; });
    // The serials scanned, where there are any: a column after the unit.
    const bool serials = std::any_of(results.begin(), results.end(),
                                     [](const UnitResult& f) { return !f.serial.empty(); });
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"port", "result", "time", "CRC-32"});
    // Both columns are inserted at the front, the serial first, so the unit ends up leftmost. The
    // rows of the results repeat the same two steps in the same order, which keeps each cell under
    // its title.
    if (serials) rows.back().insert(rows.back().begin(), "serial");
    if (units) rows.back().insert(rows.back().begin(), "unit");
    // Runs parallel to `rows`, starting with the header's entry; each row pushed below must push
    // its tone too.
    std::vector<Tone> tones{Tone::None};
    // The result follows the port, at index 1, and each optional column moves it one to the right:
    // with both unit and serial it is at 3.
    const std::size_t resultColumn = (units ? 2 : 1) + (serials ? 1 : 0);
    for (const UnitResult& f : results) {
        tones.push_back(colour ? ToneOfStatus(f.status) : Tone::None);
        const std::string crc = f.crc ? codec::Crc32Text(*f.crc) : "-";
        rows.push_back({f.port, ResultOfStatus(f.status), FormatSeconds(f.ms), crc});
        if (serials) rows.back().insert(rows.back().begin(), f.serial.empty() ? "-" : f.serial);
        if (units) rows.back().insert(rows.back().begin(), std::to_string(f.unit));
    }
    // Sized by the header, which has as many cells as each row of results.
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    std::string table;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& r = rows[row];
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) {
            // Padded by the words alone: the colour takes no column.
            line += i == resultColumn ? Coloured(r[i], tones[row]) : r[i];
            if (i + 1 < r.size()) line += std::string(width[i] - r[i].size() + 2, ' ');
        }
        table += line + "\n";
    }
    if (units) table += FormatTotals(results, colour) + "\n";
    return table;
}

}  // namespace cli
