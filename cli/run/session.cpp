#include "cli/run/session.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/flashlyn_dlg.h"
#include "app/protocol.h"
#include "cli/base/download_job.h"
#include "cli/base/download_time.h"
#include "cli/base/exit_status.h"
#include "cli/base/options.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/batch/station.h"
#include "cli/drive/dialog_driver.h"
#include "cli/report/download_report.h"
#include "cli/report/open_failure.h"
#include "cli/run/set_checks.h"
#include "cli/run/set_choice.h"
#include "cli/term/progress_view.h"
#include "cli/term/terminal.h"
#include "cmdset/firmware_file.h"
#include "cmdset/firmware_review.h"
#include "codec/hex.h"
#include "codec/sha256.h"
#include "framework/services.h"
#include "link/enum_interfaces.h"

namespace cli {

namespace {

std::string OneLine(const CString& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// An address as the records write it: four hex digits.
std::string Hex4(int value) {
    return codec::UpperHex(static_cast<std::uint32_t>(value), 4);
}

// One run: the dialog's start-up, the command set chosen, and the list, the
// check, or the checks before the download on every port.
class Session {
public:
    Session(Platform& platform, const Options& options, const SetPins& pins)
        : m_p(platform),
          m_options(options),
          m_pins(pins),
          m_services(nullptr, platform.comm, platform.files),
          m_dialog(*platform.comm, *platform.files, *platform.timers),
          m_choice(platform, m_dialog),
          // The progress goes where the messages go: standard output holds
          // the results alone.
          m_view(ViewModeFor(platform, options), *platform.timers, platform.err, platform.err,
                 platform.terminalWidth),
          m_colour(ColourOn(platform, true)) {}

    SessionResult Run() {
        ShowOnView(true);
        // --port, --list and --check need no display at the fixed path.
        // A station waits for its display: none needs to be there yet.
        // A device there that --usb-id refuses is not opened: the download says why.
        const bool probe = m_options.mode == Mode::Download && m_options.ports.empty() &&
                           !m_options.wait &&
                           UsbIdRefusal(m_p, m_options.usbIds, kPoleDisplayInterfacePath).empty();
        const bool started = m_dialog.StartUp(probe);
        SessionResult result;
        if (!started) {
            result.status = m_dialog.StatusShown().value_or(kExitNoDevice);
            result.startFailed = m_options.mode == Mode::Download;
            SayWhyStartUpEnded(result.status);
        } else if (m_options.mode == Mode::List)
            result.status = List();
        else if (m_options.mode == Mode::Check)
            result.status = Check();
        else
            result = Download();
        // The operator's Exit: the port link object goes with it.
        if (started) m_dialog.Exit();
        m_view.Finish();
        return result;
    }

private:
    static ViewMode ViewModeFor(const Platform& p, const Options& o) {
        if (o.quiet || o.mode != Mode::Download) return ViewMode::Quiet;
        return ProgressRedrawn(p) ? ViewMode::Terminal : ViewMode::Lines;
    }

    // The view shows the dialog's status and messages, or nothing.
    void ShowOnView(bool on) {
        if (!on) {
            m_dialog.onProgress = nullptr;
            m_dialog.onMessage = nullptr;
            return;
        }
        m_dialog.onProgress = [this](const DialogProgress& p) { m_view.Update(p); };
        m_dialog.onMessage = [this](const std::string& text, unsigned id) {
            m_view.ShowMessage(text, m_colour ? ToneOfMessage(id) : Tone::None);
        };
    }

    // The line after the dialog's message that ended the start-up: where it
    // looked, what it found there, and what to do next.
    void SayWhyStartUpEnded(int status) {
        if (status == kExitNoDevice)
            m_p.err(ProgramLine(NoDisplayLine(kPoleDisplayInterfacePath, m_dialog.ProbeFailure())));
        if (status == kExitNoCommandSet) m_p.err(ProgramLine(WhatTheFolderHolds()));
    }

    std::string WhatTheFolderHolds() {
        const char* const next = "; --dir names the directory of the command sets";
        CString dir;
        if (!m_p.files->GetCurrentDirectory(dir))
            return std::string("the working directory cannot be read") + next;
        std::string line = Printable(dir);
        const std::unique_ptr<fw::IFileSearch> search =
            m_p.files->FindFile(dir + fw::kPathSeparator + "*.*");
        const fw::FileFailure failure = m_p.files->LastFailure();
        // Missing: Windows' word for a search that matched nothing.
        if (!search && failure.cause != fw::FileFailure::Cause::None &&
            failure.cause != fw::FileFailure::Cause::Missing)
            return line + ": " + Printable(failure.text) + next;
        int others = 0;
        for (bool more = search != nullptr; more;) {
            more = search->FindNextFile();
            const CString name = search->GetFileName();
            if (name != "." && name != "..") ++others;
        }
        line += " holds no command set (NAME_*.C1F)";
        if (others == 0)
            line += " and nothing else";
        else
            line +=
                ", only " + std::to_string(others) + (others == 1 ? " other file" : " other files");
        return line + next;
    }

    int Rows() { return m_dialog.CommandSetCount(); }
    CString DisplayName(int row) { return m_dialog.CommandSet(row).displayName; }
    CString FileName(int row) { return m_dialog.CommandSet(row).fileName; }
    // The name as it stands on disk: two of them may differ in case alone.
    CString DiskName(int row) { return m_dialog.CommandSet(row).diskName; }

    SessionResult Download() {
        SessionResult result;
        result.status = kExitUsage;
        const std::optional<int> row = m_choice.Select(m_options.set, "--set", result.status);
        if (!row) return result;

        // Checked before the entry command, which has the display erase its flash.
        result.status = kExitLoadFailed;
        std::optional<LoadedFile> loaded = LoadAndReview(m_p, m_dialog, *row);
        if (!loaded) return result;
        // The pin first, over the very bytes the download would send: a set
        // that is not the released one is refused whatever --force says.
        const std::string pinRefusal =
            PinRefusal(DiskName(*row), codec::Sha256Hex(loaded->bytes.data(), loaded->bytes.size()),
                       m_pins, m_options.force);
        if (!pinRefusal.empty()) m_p.err(ProgramLine(pinRefusal));
        if (!pinRefusal.empty() || !RefuseOrForce(m_p, Printable(DiskName(*row)), loaded->review,
                                                  m_options.force, m_refusal)) {
            if (!pinRefusal.empty()) m_refusal = pinRefusal;
            result.refused.emplace();
            result.refused->diskName = DiskName(*row);
            result.refused->bytes = std::move(loaded->bytes);
            result.refused->review = std::move(loaded->review);
            result.refusal = m_refusal;
            return result;
        }

        result.job.emplace();
        result.job->diskName = DiskName(*row);
        result.job->bytes = std::move(loaded->bytes);
        result.job->review = std::move(loaded->review);
        // Each port's download has a dialog of its own; this one's view
        // rests from now on.
        ShowOnView(false);
        return result;
    }

    int List() {
        // The loader's messages become notes beside the table.
        std::string notes;
        std::string current;
        m_dialog.onProgress = nullptr;
        m_dialog.onMessage = [&](const std::string& text, unsigned) {
            notes += ProgramLine(current + ": " + OneLine(text));
        };
        struct Row {
            std::string number, name, file, kept;
        };
        std::vector<Row> rows{{"row", "display name", "file name", "kept lines"}};
        for (int i = 0; i < Rows(); ++i) {
            current = Printable(DiskName(i));
            const std::optional<std::vector<CString>> lines = m_dialog.LoadCommandSet(i, nullptr);
            if (!lines) notes += UnreadableLine(DiskName(i), m_p.files->LastFailure());
            rows.push_back({std::to_string(i + 1), Printable(DisplayName(i)), current,
                            lines ? std::to_string(lines->size()) : "-"});
        }
        m_dialog.onMessage = nullptr;
        if (!m_choice.LeftOut().empty())
            notes += ProgramLine(std::to_string(m_choice.LeftOut().size()) +
                                 " more command sets are left out: the table holds the first " +
                                 std::to_string(MAX_COMMAND_SETS) + " the directory gives");
        std::size_t w[3] = {0, 0, 0};
        for (const Row& r : rows) {
            w[0] = std::max(w[0], r.number.size());
            w[1] = std::max(w[1], r.name.size());
            w[2] = std::max(w[2], r.file.size());
        }
        std::string table;
        for (const Row& r : rows)
            table += std::string(w[0] - r.number.size(), ' ') + r.number + "  " +
                     Padded(r.name, w[1]) + "  " + Padded(r.file, w[2]) + "  " + r.kept + "\n";
        m_p.out(table);
        if (!notes.empty()) m_p.err(notes);
        return kExitCompleted;
    }

    int Check() {
        int status = kExitUsage;
        const std::optional<int> row = m_choice.Select(m_options.check, "--check", status);
        if (!row) return status;
        const std::optional<LoadedFile> loaded = LoadAndReview(m_p, m_dialog, *row);
        if (!loaded) return kExitLoadFailed;
        const FirmwareReview& review = loaded->review;
        const int keptLines = static_cast<int>(review.kept.size());

        std::string report;
        auto add = [&](const char* what, const std::string& value) {
            report += Padded(what, 15) + value + "\n";
        };
        add("command set", Printable(DisplayName(*row)) + " (" + Printable(DiskName(*row)) + ")");
        add("kept lines", std::to_string(keptLines) + " (" +
                              std::to_string(keptLines - review.endRecords) +
                              " data records below " + Hex4(DATA_ADDRESS_LIMIT) + ", " +
                              std::to_string(review.endRecords) + " end-of-file)");
        add("dropped lines", std::to_string(review.droppedLines));
        add("address range", review.lowAddress
                                 ? Hex4(*review.lowAddress) + "-" + Hex4(*review.highAddress)
                                 : std::string("none"));
        add("checksums", review.badChecksums.empty()
                             ? std::string("all correct")
                             : std::to_string(review.badChecksums.size()) + " wrong");
        add("download time", FormatSeconds(DownloadPacingMs(keptLines)) +
                                 " of pauses, plus the time the port takes for " +
                                 std::to_string(DownloadWrites(review.kept)) + " writes (" +
                                 std::to_string(review.bytes + kLeadInBytes) + " bytes)");
        m_p.out(report);

        // The findings that refuse a download, as a download says them.
        std::string notes =
            ProgramLines(FormatFindings(Printable(DiskName(*row)), review.findings));
        if (review.tailLine != 0 && !review.tailFinding)
            notes += "warning: the text after the last line feed is not sent\n";
        if (!notes.empty()) m_p.err(notes);
        return review.findings.empty() ? kExitCompleted : kExitLoadFailed;
    }

    Platform& m_p;
    Options m_options;
    SetPins m_pins;
    fw::ScopedServices m_services;  // the files the checks read
    DialogDriver m_dialog;
    SetChoice m_choice;
    ProgressView m_view;
    bool m_colour;  // on standard error
    std::string m_refusal;  // what the checks found, for the log
};

}  // namespace

SessionResult RunSession(Platform& platform, const Options& options, const SetPins& pins) {
    Session session(platform, options, pins);
    return session.Run();
}

}  // namespace cli
