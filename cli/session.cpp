#include "cli/session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/flashlyn_dlg.h"
#include "app/main_window_controls.h"
#include "cli/download_time.h"
#include "cli/exit_status.h"
#include "cli/firmware_check.h"
#include "cli/open_failure.h"
#include "cli/options.h"
#include "cli/probe_bypass.h"
#include "cmdset/firmware_file.h"
#include "cmdset/read_file.h"
#include "framework/services.h"
#include "framework/text.h"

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

std::string Seconds(std::int64_t ms) {
    const std::int64_t hundredths = (ms + 5) / 10;
    const std::int64_t frac = hundredths % 100;
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) +
           " s";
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
    Session(Platform& platform, const Options& options)
        : m_p(platform),
          m_options(options),
          m_comm(*platform.comm),
          m_timers(*platform.timers),
          m_window(m_timers, kMainWindowControls),
          m_view(ViewModeFor(platform, options), m_window, *platform.timers, platform.out,
                 platform.err, platform.terminalWidth),
          m_services(&m_app, &m_comm, platform.files, &m_window) {}

    int Run() {
        // --port, --list and --check need no display at the fixed path.
        m_comm.SetBypass(m_options.mode != Mode::Download || !m_options.port.empty());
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
        m_window.onMessage = [this](const fw::ShownMessage& shown) { m_view.ShowMessage(shown.text); };
    }

    fw::MemoryComboBox& CommandSets() { return m_window.ComboBox(IDC_COMMAND_SET); }
    int Rows() { return CommandSets().GetCount(); }
    CString DisplayName(int row) { return CommandSets().GetLBText(row); }
    const CString& FileName(int row) const {
        return m_dlg->m_strCommandSetFiles[static_cast<std::size_t>(row)];
    }

    std::string RowList(const std::vector<int>& rows) {
        std::string text;
        for (const int row : rows) text += "  " + DisplayName(row) + "  (" + FileName(row) + ")\n";
        return text;
    }
    std::vector<int> AllRows() {
        std::vector<int> rows;
        for (int i = 0; i < Rows(); ++i) rows.push_back(i);
        return rows;
    }

    // The row a name stands for: a file name first, else a display name.
    std::optional<int> SelectRow(const CString& name, const char* option, int& status) {
        if (name.empty()) {
            if (Rows() == 1) return 0;
            m_p.err(std::string(kProgram) + ": " + std::to_string(Rows()) +
                    " command sets here; choose one with " + option + " NAME:\n" +
                    RowList(AllRows()));
            status = kExitUsage;
            return std::nullopt;
        }
        std::vector<int> byFile, byName;
        for (int i = 0; i < Rows(); ++i) {
            if (fw::EqualNoCase(FileName(i), name)) byFile.push_back(i);
            if (fw::EqualNoCase(DisplayName(i), name)) byName.push_back(i);
        }
        const std::vector<int>& found = byFile.empty() ? byName : byFile;
        if (found.size() == 1) return found[0];
        if (found.empty()) {
            m_p.err(std::string(kProgram) + ": no command set '" + name + "' here; there are:\n" +
                    RowList(AllRows()));
            status = kExitNoCommandSet;
        } else {
            m_p.err(std::string(kProgram) + ": '" + name +
                    "' names several command sets; give the file name:\n" + RowList(found));
            status = kExitUsage;
        }
        return std::nullopt;
    }

    int Download() {
        int status = kExitUsage;
        const std::optional<int> row = SelectRow(m_options.set, "--set", status);
        if (!row) return status;
        if (!m_options.port.empty()) m_window.ComboBox(IDC_PORT).Type(m_options.port);
        CommandSets().SetCurSel(*row);

        m_comm.onLockNotHeld = [this](const CString& port, const fw::OpenFailure& why) {
            m_p.err(LockWarningLine(port, why));
        };
        if (m_p.armInterrupt) m_p.armInterrupt();
        m_window.Click(IDC_START_DOWNLOAD);
        // Ctrl-C is a press of the button, which stops a running download.
        m_window.RunTimers([this] {
            if (m_dlg->m_bDownloading) m_window.Click(IDC_START_DOWNLOAD);
        });
        m_view.Finish();
        const std::optional<int> shown = StatusOfMessages(m_window.messages);
        if (!shown) m_p.err(std::string(kProgram) + ": the download did not start\n");
        if (shown == kExitPortFailed)
            m_p.err(OpenFailureLine(m_dlg->m_strPort, m_comm.LastOpenFailure(),
                                    m_options.port.empty()));
        return shown.value_or(kExitUsage);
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
            const bool loaded = m_dlg->LoadFirmwareFile(FileName(i));
            rows.push_back({std::to_string(i + 1), DisplayName(i), FileName(i),
                            loaded ? std::to_string(m_dlg->m_nLineCount) : "-"});
            for (std::size_t m = shown; m < m_window.messages.size(); ++m)
                notes += std::string(kProgram) + ": " + FileName(i) + ": " +
                         OneLine(m_window.messages[m].text) + "\n";
        }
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
        if (!m_dlg->LoadFirmwareFile(FileName(*row))) return kExitLoadFailed;

        CString text;
        const CString path = m_dlg->m_strDirectory + fw::kPathSeparator +
                             m_dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(*row)];
        std::vector<std::uint8_t> raw;
        if (ReadCommandSetFile(path, raw) == FileRead::Ok) text = TextModeInput(raw.data(), raw.size());
        const FirmwareCheck check = CheckFirmwareText(text);
        // The file may have changed since the loader read it.
        if (check.keptLines != m_dlg->m_nLineCount) {
            m_p.err(std::string(kProgram) + ": " + FileName(*row) + " changed while it was read\n");
            return kExitLoadFailed;
        }

        std::string report;
        auto add = [&](const char* what, const std::string& value) {
            report += Padded(what, 15) + value + "\n";
        };
        add("command set", DisplayName(*row) + " (" + FileName(*row) + ")");
        add("kept lines", std::to_string(check.keptLines) + " (" +
                              std::to_string(check.keptLines - check.endRecords) +
                              " data records below " + Hex4(DATA_ADDRESS_LIMIT) + ", " +
                              std::to_string(check.endRecords) + " end-of-file)");
        add("dropped lines", std::to_string(check.droppedLines));
        add("address range", check.lowAddress
                                 ? Hex4(*check.lowAddress) + "-" + Hex4(*check.highAddress)
                                 : std::string("none"));
        add("checksums", check.badChecksums.empty()
                             ? std::string("all correct")
                             : std::to_string(check.badChecksums.size()) + " wrong");
        add("download time", Seconds(DownloadPacingMs(check.keptLines)) +
                                 " of pauses, plus the time the port takes for " +
                                 std::to_string(check.writes + 2) + " writes (" +
                                 std::to_string(check.bytes + 25) + " bytes)");
        m_p.out(report);

        std::string warnings;
        if (!check.badChecksums.empty()) {
            std::string lines;
            for (const int n : check.badChecksums)
                lines += (lines.empty() ? "" : ", ") + std::to_string(n);
            warnings += "warning: wrong checksum in line " + lines +
                        " of the file; these records are sent as they are\n";
        }
        if (check.unterminatedTail)
            warnings += "warning: the text after the last line feed is not sent\n";
        if (!warnings.empty()) m_p.err(warnings);
        return kExitCompleted;
    }

    Platform& m_p;
    Options m_options;
    ConsoleApp m_app;
    ProbeBypassCommApi m_comm;
    fw::TimerLoop m_timers;
    fw::MemoryWindow m_window;
    ProgressView m_view;
    fw::ScopedServices m_services;
    std::unique_ptr<CFlashlynDlg> m_dlg;
};

}  // namespace

namespace {
void WriteTo(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
}  // namespace

TextSink StandardOutput() {
    return [](const std::string& text) { WriteTo(stdout, text); };
}

TextSink StandardError() {
    return [](const std::string& text) { WriteTo(stderr, text); };
}

int RunCli(int argc, char** argv, Platform& platform) {
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), platform);
}

int RunCli(const std::vector<std::string>& args, Platform& platform) {
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        platform.err(std::string(kProgram) + ": " + parsed.error + "\n" + UsageText() +
                     "Try 'flashlyn-cli --help' for more.\n");
        return kExitUsage;
    }
    Options options = parsed.options;
    if (options.mode == Mode::Help) {
        platform.out(HelpText());
        return kExitCompleted;
    }
    if (options.mode == Mode::Version) {
        platform.out(std::string(kProgram) + " " FLASHLYN_VERSION "\n");
        return kExitCompleted;
    }
#ifndef _WIN32
    // A relative --port is a path from where the program started, not from
    // --dir. (Windows port names such as COM3 are no paths: kept as typed.)
    if (!options.dir.empty()) {
        std::error_code ec;
        options.port = PortFromStartDirectory(options.port, std::filesystem::current_path(ec));
    }
#endif
    if (!options.dir.empty()) {
        std::string why;
        if (!platform.changeDirectory(options.dir, why)) {
            platform.err(std::string(kProgram) + ": cannot work in '" + options.dir + "': " + why +
                         "\n");
            return kExitUsage;
        }
    }
    Session session(platform, options);
    return session.Run();
}

}  // namespace cli
