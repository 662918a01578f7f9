/*
 * Decides whether a command set may go to a download, and words the refusal when it may not.
 * LoadAndReview reads a row's file, hands those bytes to the dialog's loader and accepts them only
 * if the review kept the same lines as the loader. RefuseOrForce judges that review's findings,
 * which force can override; PinRefusal compares a hash, and there force changes only the wording.
 * No state is kept between calls.
 */
#include "cli/run/set_checks.h"

#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/report/download_report.h"
#include "cmdset/read_file.h"

namespace cli {

std::string UnreadableLine(const CString& name, const fw::FileFailure& failure) {
    using Cause = fw::FileFailure::Cause;
    if (failure.cause == Cause::None || failure.cause == Cause::Missing) return std::string();
    std::string line = Printable(name);
    line += ": ";
    line += Printable(failure.text);
    return ProgramLine(line);
}

std::optional<LoadedFile> LoadAndReview(Platform& platform, DialogDriver& dialog, int row) {
    LoadedFile file;
    // Unread, the loader finds the same trouble and says so.
    const bool read = ReadCommandSetFile(dialog.CommandSetPath(row), file.bytes) == FileRead::Ok;
    // Taken right after the read, before the loader runs and may touch files itself, so that the
    // failure told below belongs to this read.
    const fw::FileFailure failure = platform.files->LastFailure();
    bool pinRead = false;
    const std::optional<std::vector<CString>> lines =
        dialog.LoadCommandSet(row, read ? &file.bytes : nullptr, &pinRead);
    if (!lines) {
        const std::string why =
            read ? std::string() : UnreadableLine(dialog.CommandSet(row).diskName, failure);
        if (!why.empty()) platform.err(why);
        return std::nullopt;
    }
    file.review = ReviewFirmwareFile(file.bytes.data(), file.bytes.size());
    // The sizes are compared first, which keeps the index into the loader's lines in range. A file
    // unread here that the loader still managed to load also ends as changed, since `read` is
    // false.
    bool same = read && pinRead && file.review.kept.size() == lines->size();
    for (std::size_t i = 0; same && i < file.review.kept.size(); ++i)
        same = file.review.kept[i].text == (*lines)[i];
    if (!same) {
        platform.err(
            ProgramLine(Printable(dialog.CommandSet(row).diskName) + " changed while it was read"));
        return std::nullopt;
    }
    return file;
}

bool RefuseOrForce(Platform& platform, const std::string& file, const FirmwareReview& review,
                   bool force, std::string& refusal) {
    if (review.findings.empty()) return true;
    std::vector<std::string> lines = FormatFindings(file, review.findings);
    lines.push_back(file + (force ? ": sent as it is (--force)"
                                  : ": refused, nothing was sent; --force sends it as it is"));
    platform.err(ProgramLines(lines));
    // Filled even when forced; without findings the early return leaves `refusal` as the caller
    // had it.
    refusal.clear();
    for (const std::string& line : lines) {
        if (!refusal.empty()) refusal += "; ";
        refusal += line;
    }
    return force;
}

std::string PinRefusal(const CString& diskName, const std::string& sha256, const SetPins& pins,
                       bool force) {
    std::vector<std::string> nots;  // the hashes asked for that it does not have
    // Compared as text: the same hash in another letter case counts as a different one.
    if (!pins.sha256.empty() && pins.sha256 != sha256)
        nots.push_back(pins.sha256 + " as --sha256 asks");
    bool unlisted = false;
    std::string release;
    if (pins.release != nullptr) {
        release = "release '" + Printable(pins.release->release) + "'";
        const ReleasedSet* listed = FindReleasedSet(*pins.release, diskName);
        if (listed == nullptr)
            unlisted = true;
        else if (listed->sha256 != sha256)
            nots.push_back(listed->sha256 + " as " + release + " lists it");
    }
    if (nots.empty() && !unlisted) return std::string();
    std::string line = Printable(diskName) + ": ";
    if (unlisted) {
        line += release + " does not list it (its SHA-256 is " + sha256 + ")";
        if (!nots.empty()) line += ", and ";
    } else {
        line += "its SHA-256 is " + sha256 + ", ";
    }
    // With both pins failing: "not X as --sha256 asks, nor Y as release 'R' lists it".
    for (std::size_t i = 0; i < nots.size(); ++i) line += (i == 0 ? "not " : ", nor ") + nots[i];
    line += "; refused, nothing was sent";
    if (force) line += " (--force does not send a command set other than the one pinned)";
    return line;
}

}  // namespace cli
