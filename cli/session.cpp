#include "cli/session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/flashlyn_dlg.h"
#include "app/main_window_controls.h"
#include "app/protocol.h"
#include "cli/download_report.h"
#include "cli/download_time.h"
#include "cli/exit_status.h"
#include "cli/open_failure.h"
#include "cli/options.h"
#include "cli/parallel_download.h"
#include "cli/pinned_files.h"
#include "cli/port_listing.h"
#include "cli/printable.h"
#include "cli/probe_bypass.h"
#include "cmdset/firmware_file.h"
#include "cmdset/firmware_review.h"
#include "cmdset/flash_image.h"
#include "cmdset/names.h"
#include "cmdset/read_file.h"
#include "framework/services.h"
#include "framework/text.h"
#include "link/enum_interfaces.h"

#ifndef FLASHLYN_VERSION
#error FLASHLYN_VERSION is set by the build
#endif

namespace cli {

namespace {

const char kProgram[] = "flashlyn-cli";

// The process services of a console: no icons, no restart registration, and
// an end at start-up that returns to the session, which picks the status.
class ConsoleApp : public fw::IApplication {
public:
    CString GetAppName() override { return kProgram; }
    fw::IconHandle LoadIcon(unsigned) override { return 0; }
    void InitCommonControls() override {}
    void RegisterRestart() override {}
    int DoModal(fw::CDialogEx&) override { return fw::kIdCancel; }
    void ExitNow(int) override { exitRequested = true; }
    bool exitRequested = false;
};

std::string OneLine(const CString& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string Hex4(int value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

class Session {
public:
    Session(Platform& platform, const Options& options, DownloadLog* log)
        : m_p(platform),
          m_options(options),
          m_log(log),
          m_comm(*platform.comm),
          m_timers(*platform.timers),
          m_window(m_timers, kMainWindowControls),
          m_view(ViewModeFor(platform, options), m_window, *platform.timers, platform.out,
                 platform.err, platform.terminalWidth),
          m_files(*platform.files),
          m_services(&m_app, &m_comm, &m_files, &m_window) {}

    int Run() {
        // --port, --list and --check need no display at the fixed path.
        // A station waits for its display: none needs to be there yet.
        m_comm.SetBypass(m_options.mode != Mode::Download || !m_options.ports.empty() ||
                         m_options.wait);
        ShowOnView(true);
        m_dlg = std::make_unique<CFlashlynDlg>();
        m_window.Attach(m_dlg.get());
        m_view.Follow(m_dlg.get());

        m_window.InitDialog();
        m_comm.SetBypass(false);
        int status = kExitNoDevice;
        if (m_app.exitRequested)
            status = StatusOfMessages(m_window.messages).value_or(kExitNoDevice);
        else if (m_options.mode == Mode::List)
            status = List();
        else if (m_options.mode == Mode::Check)
            status = Check();
        else
            status = Download();
        // The operator's Exit: the port link object goes with it.
        if (!m_app.exitRequested) m_window.Click(IDCANCEL);
        m_view.Finish();
        return status;
    }

private:
    static ViewMode ViewModeFor(const Platform& p, const Options& o) {
        if (o.quiet || o.mode != Mode::Download) return ViewMode::Quiet;
        return p.outputIsTerminal ? ViewMode::Terminal : ViewMode::Lines;
    }

    // The view shows the window's controls and messages, or nothing.
    void ShowOnView(bool on) {
        if (!on) {
            m_window.onChange = nullptr;
            m_window.onMessage = nullptr;
            return;
        }
        m_window.onChange = [this](const fw::ControlChange& change) {
            m_view.ControlChanged(change.id);
        };
        m_window.onMessage = [this](const fw::ShownMessage& shown) {
            m_view.ShowMessage(PrintableMessage(shown.helpId, shown.text));
        };
    }

    fw::MemoryComboBox& CommandSets() { return m_window.ComboBox(IDC_COMMAND_SET); }
    int Rows() { return CommandSets().GetCount(); }
    CString DisplayName(int row) { return CommandSets().GetLBText(row); }
    const CString& FileName(int row) const {
        return m_dlg->m_strCommandSetFiles[static_cast<std::size_t>(row)];
    }
    // The name as it stands on disk: two of them may differ in case alone.
    const CString& DiskName(int row) const {
        return m_dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(row)];
    }
    // Loads a row as the press does: with that row selected, so that a name
    // shared in all but case loads the row's own file.
    bool LoadRow(int row) {
        m_dlg->m_nCommandSet = row;
        return m_dlg->LoadFirmwareFile(FileName(row));
    }

    std::string RowList(const std::vector<int>& rows) {
        std::string text;
        for (const int row : rows)
            text += "  " + Printable(DisplayName(row)) + "  (" + Printable(DiskName(row)) + ")\n";
        return text;
    }
    std::vector<int> AllRows() {
        std::vector<int> rows;
        for (int i = 0; i < Rows(); ++i) rows.push_back(i);
        return rows;
    }

    // The row a name stands for: the exact file name first, then a file name
    // in any case, else a display name.
    std::optional<int> SelectRow(const CString& name, const char* option, int& status) {
        if (name.empty()) {
            if (Rows() == 1) return 0;
            m_p.err(std::string(kProgram) + ": " + std::to_string(Rows()) +
                    " command sets here; choose one with " + option + " NAME:\n" +
                    RowList(AllRows()));
            status = kExitUsage;
            return std::nullopt;
        }
        for (int i = 0; i < Rows(); ++i)
            if (DiskName(i) == name) return i;
        std::vector<int> byFile, byName;
        for (int i = 0; i < Rows(); ++i) {
            if (fw::EqualNoCase(FileName(i), name)) byFile.push_back(i);
            if (fw::EqualNoCase(DisplayName(i), name)) byName.push_back(i);
        }
        const std::vector<int>& found = byFile.empty() ? byName : byFile;
        if (found.size() == 1) return found[0];
        if (found.empty()) {
            status = kExitNoCommandSet;
            if (ReportLeftOut(name)) return std::nullopt;
            m_p.err(std::string(kProgram) + ": no command set '" + Printable(name) +
                    "' here; there are:\n" + RowList(AllRows()));
        } else {
            m_p.err(std::string(kProgram) + ": '" + Printable(name) +
                    "' names several command sets; give the file name:\n" + RowList(found));
            status = kExitUsage;
        }
        return std::nullopt;
    }

    int Download() {
        int status = kExitUsage;
        const std::optional<int> row = SelectRow(m_options.set, "--set", status);
        if (!row) return status;
        CommandSets().SetCurSel(*row);

        // Checked before the entry command, which has the display erase its flash.
        std::optional<LoadedFile> loaded = LoadAndReview(*row);
        if (!loaded) return kExitLoadFailed;
        if (!RefuseOrForce(*row, loaded->review)) return kExitLoadFailed;

        DownloadJob job;
        job.diskName = DiskName(*row);
        job.path = RowPath(*row);
        job.bytes = std::move(loaded->bytes);
        job.review = std::move(loaded->review);
        ParallelContext context{m_p, m_options, m_comm, m_files, m_app.exitRequested, m_log};
        // Each port's download has a main window of its own; this one's view
        // rests meanwhile.
        ShowOnView(false);
        return RunParallelDownloads(context, job);
    }

    // --- the checks before the erase ---------------------------------------------------

    struct LoadedFile {
        std::vector<std::uint8_t> bytes;  // as read, and as the loader loaded them
        FirmwareReview review;
    };

    CString RowPath(int row) const {
        return m_dlg->m_strDirectory + fw::kPathSeparator +
               m_dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(row)];
    }

    // Reads the file of `row` once, has the loader load those very bytes, and
    // reviews them; none when the loader refused the file (its message shown).
    std::optional<LoadedFile> LoadAndReview(int row) {
        CommandSets().SetCurSel(row);
        m_dlg->UpdateData(true);  // the loader opens the selected row's file
        LoadedFile file;
        const CString path = RowPath(row);
        const bool read = ReadCommandSetFile(path, file.bytes) == FileRead::Ok;
        // Unread, the loader finds the same trouble and says so.
        if (read) m_files.Pin(path, file.bytes);
        const bool loaded = m_dlg->LoadFirmwareFile(FileName(row));
        const bool pinUnused = m_files.Unpin();
        if (!loaded) return std::nullopt;
        file.review = ReviewFirmwareFile(file.bytes.data(), file.bytes.size());
        bool same = read && !pinUnused &&
                    file.review.kept.size() == static_cast<std::size_t>(m_dlg->m_nLineCount);
        for (std::size_t i = 0; same && i < file.review.kept.size(); ++i)
            same = file.review.kept[i].text == m_dlg->m_strLines[i];
        if (!same) {
            m_p.err(std::string(kProgram) + ": " + Printable(DiskName(row)) +
                    " changed while it was read\n");
            return std::nullopt;
        }
        return file;
    }

    // Says what the review found; false when that refuses the download.
    bool RefuseOrForce(int row, const FirmwareReview& review) {
        if (review.findings.empty()) return true;
        const std::string file = Printable(DiskName(row));
        std::string text = FormatFindings(file, review.findings);
        text += std::string(kProgram) + ": " + file +
                (m_options.force ? ": sent as it is (--force)\n"
                                 : ": refused, nothing was sent; --force sends it as it is\n");
        m_p.err(text);
        return m_options.force;
    }

    // --- command sets past the table ------------------------------------------------

    // The command sets of the directory past the table's first
    // MAX_COMMAND_SETS, upper-cased, found the way the catalogue walks it.
    const std::vector<CString>& LeftOut() {
        if (m_leftOut) return *m_leftOut;
        m_leftOut.emplace();
        if (Rows() < MAX_COMMAND_SETS) return *m_leftOut;
        fw::CFileFind finder;
        int count = 0;
        if (finder.FindFile(m_dlg->m_strDirectory + fw::kPathSeparator + "*.*")) {
            for (bool more = true; more;) {
                more = finder.FindNextFile();
                const CString name = fw::UpperCase(finder.GetFileName());
                if (!IsCommandSetFileName(name)) continue;
                if (++count > MAX_COMMAND_SETS) m_leftOut->push_back(name);
            }
        }
        finder.Close();
        return *m_leftOut;
    }

    // Says so when `name` stands for a command set past the table.
    bool ReportLeftOut(const CString& name) {
        const std::vector<CString>& left = LeftOut();
        const bool found = std::any_of(left.begin(), left.end(), [&](const CString& file) {
            return fw::EqualNoCase(file, name) || fw::EqualNoCase(CommandSetName(file), name);
        });
        if (!found) return false;
        m_p.err(std::string(kProgram) + ": '" + Printable(name) + "' is one of the " +
                std::to_string(left.size()) + " command sets past the first " +
                std::to_string(MAX_COMMAND_SETS) +
                " and cannot be chosen; move some command sets out of the directory\n");
        return true;
    }

    int List() {
        // The loader's messages become notes beside the table.
        ShowOnView(false);
        struct Row {
            std::string number, name, file, kept;
        };
        std::vector<Row> rows{{"row", "display name", "file name", "kept lines"}};
        std::string notes;
        for (int i = 0; i < Rows(); ++i) {
            const std::size_t shown = m_window.messages.size();
            const bool loaded = LoadRow(i);
            rows.push_back({std::to_string(i + 1), Printable(DisplayName(i)),
                            Printable(DiskName(i)),
                            loaded ? std::to_string(m_dlg->m_nLineCount) : "-"});
            for (std::size_t m = shown; m < m_window.messages.size(); ++m) {
                const fw::ShownMessage& message = m_window.messages[m];
                notes += std::string(kProgram) + ": " + Printable(DiskName(i)) + ": " +
                         OneLine(PrintableMessage(message.helpId, message.text)) + "\n";
            }
        }
        if (!LeftOut().empty())
            notes += std::string(kProgram) + ": " + std::to_string(LeftOut().size()) +
                     " more command sets are left out: the table holds the first " +
                     std::to_string(MAX_COMMAND_SETS) + " the directory gives\n";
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
        const std::optional<int> row = SelectRow(m_options.check, "--check", status);
        if (!row) return status;
        const std::optional<LoadedFile> loaded = LoadAndReview(*row);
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
                                 std::to_string(review.writes + kLeadInWrites) + " writes (" +
                                 std::to_string(review.bytes + kLeadInBytes) + " bytes)");
        m_p.out(report);

        // The findings that refuse a download, as a download says them.
        std::string notes = FormatFindings(Printable(DiskName(*row)), review.findings);
        if (review.tailLine != 0 && !review.tailFinding)
            notes += "warning: the text after the last line feed is not sent\n";
        if (!notes.empty()) m_p.err(notes);
        return review.findings.empty() ? kExitCompleted : kExitLoadFailed;
    }

    Platform& m_p;
    Options m_options;
    ConsoleApp m_app;
    DownloadLog* m_log;
    ProbeBypassCommApi m_comm;
    fw::TimerLoop m_timers;
    fw::MemoryWindow m_window;
    ProgressView m_view;
    PinnedFileApi m_files;
    fw::ScopedServices m_services;
    std::unique_ptr<CFlashlynDlg> m_dlg;
    std::optional<std::vector<CString>> m_leftOut;
};

}  // namespace

namespace {
// Once a stream fails (its reader has gone, its terminal hung up), nothing
// more is written to it: the download goes on, and its exit status reports.
void WriteTo(std::FILE* stream, bool& lost, const std::string& text) {
    if (lost) return;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        lost = true;
        std::clearerr(stream);
    }
}
bool g_outputLost = false;
bool g_errorLost = false;
}  // namespace

TextSink StandardOutput() {
    return [](const std::string& text) { WriteTo(stdout, g_outputLost, text); };
}

TextSink StandardError() {
    return [](const std::string& text) { WriteTo(stderr, g_errorLost, text); };
}

int RunCli(int argc, char** argv, Platform& platform) {
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), platform);
}

int RunCli(const std::vector<std::string>& args, Platform& platform) {
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        platform.err(std::string(kProgram) + ": " + Printable(parsed.error) + "\n" + UsageText() +
                     "Try 'flashlyn-cli --help' for more.\n");
        return kExitUsage;
    }
    Options options = parsed.options;
    if (platform.getEnv)
        ApplyEnvironment(options, platform.getEnv("FLASHLYN_PORT"), platform.getEnv("FLASHLYN_DIR"),
                         platform.pathListSeparator);
    if (options.mode == Mode::Help) {
        platform.out(HelpText());
        return kExitCompleted;
    }
    if (options.mode == Mode::Version) {
        platform.out(std::string(kProgram) + " " FLASHLYN_VERSION "\n");
        return kExitCompleted;
    }
    if (options.mode == Mode::Ports) {
        if (platform.ports == nullptr) {
            platform.err(std::string(kProgram) + ": this system offers no list of its ports\n");
            return kExitUsage;
        }
        platform.out(PortListing(platform.ports->List(kPoleDisplayInterfacePath)));
        return kExitCompleted;
    }
    // A pattern stands for the ports it matches, in order; one that matches
    // none stays as typed, and fails as a port that is not there.
    if (platform.expandPort) {
        std::vector<CString> ports;
        for (const CString& port : options.ports) {
            std::vector<CString> matched = platform.expandPort(port);
            if (matched.empty()) matched.push_back(port);
            for (CString& m : matched)
                if (std::find(ports.begin(), ports.end(), m) == ports.end())
                    ports.push_back(std::move(m));
        }
        options.ports = std::move(ports);
    }
#ifndef _WIN32
    // A relative --port is a path from where the program started, not from
    // --dir. (Windows port names such as COM3 are no paths: kept as typed.)
    if (!options.dir.empty()) {
        std::error_code ec;
        for (CString& port : options.ports)
            port = PortFromStartDirectory(port, std::filesystem::current_path(ec));
    }
#endif
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (options.ports[i] == options.ports[j]) {
                platform.err(std::string(kProgram) + ": the port '" + Printable(options.ports[i]) +
                             "' is named twice\n");
                return kExitUsage;
            }
    // The log is opened before anything is sent: one that cannot be written
    // stops the run at once. A relative name is taken from where the program
    // started.
    DownloadLog log;
    if (!options.log.empty()) {
        std::string why;
        if (!log.Open(options.log, why)) {
            platform.err(std::string(kProgram) + ": cannot write the log '" +
                         Printable(options.log) + "': " + Printable(why) + "\n");
            return kExitUsage;
        }
    }
    if (!options.dir.empty()) {
        std::string why;
        if (!platform.changeDirectory(options.dir, why)) {
            platform.err(std::string(kProgram) + ": cannot work in '" + Printable(options.dir) +
                         "': " + Printable(why) + "\n");
            return kExitUsage;
        }
    }
    Session session(platform, options, log.IsOpen() ? &log : nullptr);
    return session.Run();
}

}  // namespace cli
