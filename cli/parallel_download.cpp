#include "cli/parallel_download.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/flashlyn_dlg.h"
#include "app/main_window_controls.h"
#include "app/protocol.h"
#include "cli/download_report.h"
#include "cli/exit_status.h"
#include "cli/open_failure.h"
#include "cli/port_listing.h"
#include "cli/printable.h"
#include "cli/progress_view.h"
#include "cli/sha256.h"
#include "cmdset/flash_image.h"
#include "framework/device_watch.h"
#include "framework/memory_window.h"
#include "framework/timer_loop.h"
#include "link/enum_interfaces.h"

namespace cli {

namespace {

const char kProgram[] = "flashlyn-cli";
// A display that is there but does not open yet (its node's permissions
// still being set) is tried again after this long.
constexpr std::uint64_t kRetryOpenNs = 250'000'000;

int Rank(int status) {
    switch (status) {
        case kExitCompleted: return 0;
        case kExitUsage: return 3;
        case kExitNoCommandSet: return 4;
        case kExitLoadFailed: return 5;
        case kExitNoDevice: return 6;
        case kExitPortFailed: return 7;
        case kExitWriteFailed: return 8;
        default: return 1;  // stopped: by Ctrl-C or another signal
    }
}

std::string Prefixed(const std::string& prefix, const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        out += prefix + text.substr(start, stop - start);
        start = stop;
    }
    return out;
}

// One port: its state in the station, and while it downloads, its own main
// window in memory.
struct Unit {
    enum class State { Waiting, Flashing, Removal, Done };

    CString port;        // as given; empty: the display's fixed path
    CString watchPath;   // the path whose coming and going counts
    std::string label;   // the port as shown
    std::size_t row = 0;
    State state = State::Waiting;
    std::uint64_t retryNs = 0;  // a display there but not opening: when to try again

    fw::TimerLoop timers;
    std::unique_ptr<fw::MemoryWindow> window;
    std::unique_ptr<CFlashlynDlg> dlg;
    std::unique_ptr<ProgressView> view;
    std::uint64_t startNs = 0;
    std::int64_t startUtcMs = 0;
    std::string rowText;
    std::string failureLine;  // what the program adds to a failure's message

    explicit Unit(fw::ITimerHost& host) : timers(host) {}
};

struct Finished {
    int unit = 0;  // the display's number, counted from 1
    std::size_t row = 0;  // the port's place on the command line
    std::string port;
    int status = 0;
    std::int64_t ms = 0;
    std::optional<std::uint32_t> crc;
};

class Runner {
public:
    Runner(ParallelContext& c, const DownloadJob& job)
        : m_c(c),
          m_p(c.platform),
          m_job(job),
          m_host(*c.platform.timers),
          m_file(Printable(job.diskName)),
          m_sha256(Sha256Hex(job.bytes.data(), job.bytes.size())) {}

    int Run() {
        MakeUnits();
        if (m_c.options.wait) {
            for (auto& u : m_units) {
                if (m_p.deviceWatch) m_p.deviceWatch->Watch(u->watchPath);
                SetRow(*u, "waiting for a display");
            }
        }
        if (m_p.armInterrupt) m_p.armInterrupt();
        Loop();
        if (m_board) m_board->Finish();
        PrintTable();
        if (m_finished.empty()) return m_interrupted ? InterruptStatus() : kExitUsage;
        int worst = kExitCompleted;
        for (const Finished& f : m_finished) worst = WorseStatus(worst, f.status);
        return worst;
    }

private:
    void MakeUnits() {
        std::vector<CString> ports = m_c.options.ports;
        if (ports.empty()) ports.push_back(CString());
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            auto unit = std::make_unique<Unit>(m_host);
            unit->port = ports[i];
            unit->watchPath = ports[i].empty() ? CString(kPoleDisplayInterfacePath) : ports[i];
            unit->label = Printable(unit->watchPath);
            unit->row = i;
            unit->state = m_c.options.wait ? Unit::State::Waiting : Unit::State::Flashing;
            labels.push_back(unit->label);
            m_units.push_back(std::move(unit));
        }
        m_mode = ModeOf();
        if (m_mode == ViewMode::Row) m_board = std::make_unique<RowBoard>(m_p.out, labels);
        if (!m_c.options.wait)
            for (auto& u : m_units) Start(*u);
    }

    // One port without the station: shown as the dialog shows it, no table.
    bool Single() const { return m_units.size() == 1 && !m_c.options.wait; }

    ViewMode ModeOf() const {
        if (m_c.options.quiet) return ViewMode::Quiet;
        if (!m_p.outputIsTerminal) return ViewMode::Lines;
        if (Single()) return ViewMode::Terminal;
        return m_p.terminalHasCursorControl ? ViewMode::Row : ViewMode::Lines;
    }

    // A line of the run's own, above the rows on a terminal.
    void Say(const std::string& text, bool error) {
        if (m_board)
            m_board->PrintAbove(text);
        else if (error)
            m_p.err(text + "\n");
        else
            m_p.out(text + "\n");
    }

    void SetRow(Unit& u, const std::string& text) {
        u.rowText = text;
        if (m_board) m_board->Set(u.row, text);
    }

    int InterruptStatus() const {
        return m_p.interruptStatus ? m_p.interruptStatus() : kExitStopped;
    }

    // --- one download --------------------------------------------------------------

    void Start(Unit& u) {
        u.window = std::make_unique<fw::MemoryWindow>(u.timers, kMainWindowControls);
        u.dlg = std::make_unique<CFlashlynDlg>();
        const std::string prefix = Single() ? std::string() : u.label + ": ";
        TextSink out = m_p.out, err = m_p.err;
        u.view = std::make_unique<ProgressView>(
            m_mode == ViewMode::Row ? ViewMode::Row : m_mode, *u.window, m_host,
            [out, prefix](const std::string& s) { out(Prefixed(prefix, s)); },
            [err, prefix](const std::string& s) { err(Prefixed(prefix, s)); }, [this, &u] {
                const int width = m_p.terminalWidth ? m_p.terminalWidth() : 0;
                if (Single()) return width;
                return std::max(20, (width > 0 ? width : 80) - static_cast<int>(u.label.size()) - 2);
            });
        u.view->SetRowSink([this, &u](const std::string& text) { SetRow(u, text); });
        u.window->onChange = [&u](const fw::ControlChange& change) {
            u.view->ControlChanged(change.id);
        };
        u.window->onMessage = [&u](const fw::ShownMessage& shown) {
            u.view->ShowMessage(PrintableMessage(shown.helpId, shown.text));
        };
        u.window->Attach(u.dlg.get());
        u.view->Follow(u.dlg.get());
        u.failureLine.clear();
        m_c.comm.TakeWritten(u.port.empty() ? u.watchPath : u.port);
        u.startNs = m_host.NowNs();
        u.startUtcMs = m_p.wallClockMs ? m_p.wallClockMs() : 0;
        u.state = Unit::State::Flashing;

        // The display was found already: at the program's start, or by the
        // station just now; a port named needs none at the fixed path.
        m_c.comm.SetBypass(true);
        m_c.exitRequested = false;
        u.window->InitDialog();
        m_c.comm.SetBypass(false);
        if (m_c.exitRequested) {
            m_c.exitRequested = false;
            return;  // the start-up's message says why; Check() finds it ended
        }
        int row = -1;
        for (int i = 0; i < u.window->ComboBox(IDC_COMMAND_SET).GetCount(); ++i)
            if (u.dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(i)] == m_job.diskName)
                row = i;
        if (row < 0) {
            u.failureLine = std::string(kProgram) + ": " + m_file + " is no longer in the directory";
            return;
        }
        if (!u.port.empty()) u.window->ComboBox(IDC_PORT).Type(u.port);
        u.window->ComboBox(IDC_COMMAND_SET).SetCurSel(row);
        // The press loads the file: the bytes that were checked.
        m_c.files.Pin(m_job.path, m_job.bytes);
        m_c.comm.onLockNotHeld = [this, &u](const CString& port, const fw::OpenFailure& why) {
            std::string line = LockWarningLine(port, why);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            Say((Single() ? std::string() : u.label + ": ") + line, true);
        };
        u.window->Click(IDC_START_DOWNLOAD);
        m_c.files.Unpin();
        if (!u.dlg->m_bDownloading) NoteOpenFailure(u);
    }

    // Right after the message that said so: the port's own reason.
    void NoteOpenFailure(Unit& u) {
        if (!u.failureLine.empty()) return;
        if (StatusOfMessages(u.window->messages) != kExitPortFailed) return;
        std::string line = OpenFailureLine(u.dlg->m_strPort, m_c.comm.LastOpenFailure(), u.port.empty());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        u.failureLine = line;
    }

    // After each message to the unit: ends it when its download is over.
    void Check(Unit& u) {
        if (u.state != Unit::State::Flashing || !u.dlg) return;
        if (u.dlg->m_bDownloading || !u.timers.Idle()) return;
        NoteOpenFailure(u);
        Finish(u);
    }

    void Finish(Unit& u) {
        const std::uint64_t endNs = m_host.NowNs();
        const std::optional<int> shown = StatusOfMessages(u.window->messages);
        int status = shown.value_or(kExitUsage);
        if (status == kExitStopped && m_interrupted) status = InterruptStatus();
        if (!u.failureLine.empty() && !shown) status = kExitNoCommandSet;

        Finished f;
        f.unit = static_cast<int>(m_finished.size()) + 1;
        f.row = u.row;
        f.port = Printable(u.dlg->m_strPort.empty() ? u.watchPath : u.dlg->m_strPort);
        f.status = status;
        f.ms = static_cast<std::int64_t>((endNs - u.startNs) / 1000000);

        const CFlashlynDlg& dlg = *u.dlg;
        const std::span<const CString> lines(dlg.m_strLines,
                                             static_cast<std::size_t>(std::max(0, dlg.m_nLineCount)));
        const CString opened = u.dlg->m_strPort.empty() ? u.watchPath : u.dlg->m_strPort;
        const std::uint64_t bytes = m_c.comm.TakeWritten(opened);

        std::string summary;
        if (status == kExitCompleted) {
            f.crc = FlashImageOf(lines).crc32;
            summary = FormatCompletion(m_file, dlg.m_nLineCount, static_cast<std::size_t>(bytes),
                                       f.ms, *f.crc);
            summary = summary.substr(summary.find(": ") + 2);  // the program's name goes first
            if (!summary.empty() && summary.back() == '\n') summary.pop_back();
        } else {
            std::string message;
            for (auto it = u.window->messages.rbegin(); it != u.window->messages.rend(); ++it)
                if (OutcomeOfMessage(it->helpId)) {
                    message = PrintableMessage(it->helpId, it->text);
                    break;
                }
            std::replace(message.begin(), message.end(), '\n', ' ');
            summary = ResultOfStatus(status) + (message.empty() ? "" : ": " + message);
        }
        std::string reason;
        std::optional<int> failedLine;
        const bool single = Single();
        if (status == kExitWriteFailed && dlg.m_nLineIndex <= 0) {
            u.failureLine = std::string(kProgram) + ": " + m_file +
                            ": the write failed before the first firmware line (entry command or "
                            "unlock text)";
        } else if (status == kExitWriteFailed &&
                   static_cast<std::size_t>(dlg.m_nLineIndex) <= m_job.review.kept.size()) {
            const KeptLine& kept = m_job.review.kept[static_cast<std::size_t>(dlg.m_nLineIndex - 1)];
            std::string where = FormatWriteFailure(m_file, dlg.m_nLineIndex, dlg.m_nLineCount,
                                                   kept.fileLine,
                                                   Printable(AddressField(kept.text)));
            if (!where.empty() && where.back() == '\n') where.pop_back();
            u.failureLine = where;
            failedLine = dlg.m_nLineIndex;
        }
        if (!u.failureLine.empty()) reason = u.failureLine.substr(u.failureLine.find(": ") + 2);

        if (single) {
            // One port: the dialog's messages, the program's line to them,
            // the summary of a completed download.
            if (status == kExitCompleted) m_p.out(std::string(kProgram) + ": " + summary + "\n");
            if (!u.failureLine.empty()) m_p.err(u.failureLine + "\n");
            if (!shown) m_p.err(std::string(kProgram) + ": the download did not start\n");
        } else {
            const std::string who = m_c.options.wait
                                        ? "unit " + std::to_string(f.unit) + " on " + f.port
                                        : f.port;
            Say(std::string(kProgram) + ": " + who + ": " + summary, status != kExitCompleted);
            if (!u.failureLine.empty()) Say(u.label + ": " + u.failureLine, true);
        }
        if (status == kExitPortFailed && m_p.ports) {
            std::string list = PortListing(m_p.ports->List(kPoleDisplayInterfacePath), "  ");
            if (!list.empty() && list.back() == '\n') list.pop_back();
            Say(std::string(kProgram) + ": ports found:\n" + list, true);
        }

        if (m_c.log) {
            DownloadRecord r;
            r.startUtcMs = u.startUtcMs;
            r.endUtcMs = m_p.wallClockMs ? m_p.wallClockMs() : r.startUtcMs + f.ms;
            r.port = opened;
            r.file = m_job.diskName;
            r.fileBytes = m_job.bytes.size();
            r.fileSha256 = m_sha256;
            r.keptLines = dlg.m_nLineCount;
            r.bytesWritten = bytes;
            r.imageCrc32 = f.crc;
            r.durationMs = f.ms;
            r.result = ResultOfStatus(status);
            r.exitStatus = status;
            r.failedLine = failedLine;
            r.reason = reason;
            std::string why;
            if (!m_c.log->Append(r, why))
                Say(std::string(kProgram) + ": cannot write the log: " + Printable(why), true);
        }
        m_finished.push_back(f);

        // The operator's Exit for this window: its link object goes with it.
        u.window->Click(IDCANCEL);
        u.view->Finish();
        SetRow(u, status == kExitCompleted ? "done" : ResultOfStatus(status));
        u.view.reset();
        u.dlg.reset();
        u.window.reset();

        u.state = Unit::State::Removal;  // no longer counted as flashing
        const bool more = m_c.options.wait && !m_interrupted && !CountReached();
        if (more) {
            u.state = Unit::State::Removal;
            SetRow(u, u.rowText + "; waiting for the display to go");
        } else {
            u.state = Unit::State::Done;
        }
    }

    bool CountReached() const {
        if (m_c.options.count <= 0) return false;
        std::size_t flashing = 0;
        for (const auto& u : m_units) flashing += u->state == Unit::State::Flashing ? 1 : 0;
        return m_finished.size() + flashing >= static_cast<std::size_t>(m_c.options.count);
    }

    // --- the station -----------------------------------------------------------------

    // True when the display at the unit's path is there and opens now.
    bool Opens(const Unit& u) {
        const fw::PortHandle h = m_c.comm.OpenExclusive(u.watchPath);
        if (h == fw::kInvalidPort) return false;
        m_c.comm.CloseHandle(h);
        return true;
    }

    void LookAtDevices() {
        if (!m_c.options.wait) return;
        const std::uint64_t now = m_host.NowNs();
        for (auto& up : m_units) {
            Unit& u = *up;
            if (u.state == Unit::State::Removal) {
                if (m_p.deviceWatch && m_p.deviceWatch->Exists(u.watchPath)) continue;
                if (!m_p.deviceWatch && Opens(u)) continue;
                u.state = m_interrupted || CountReached() ? Unit::State::Done : Unit::State::Waiting;
                SetRow(u, "waiting for a display");
            }
            if (u.state != Unit::State::Waiting || now < u.retryNs) continue;
            if (m_interrupted || CountReached()) {
                u.state = Unit::State::Done;
                continue;
            }
            if (m_p.deviceWatch && !m_p.deviceWatch->Exists(u.watchPath)) continue;
            if (!Opens(u)) {
                u.retryNs = now + kRetryOpenNs;
                continue;
            }
            Start(u);
            Check(u);
        }
    }

    std::uint64_t NextLookNs() const {
        if (!m_c.options.wait) return fw::kNoDeadline;
        const std::uint64_t now = m_host.NowNs();
        std::uint64_t due = fw::kNoDeadline;
        const std::uint64_t poll =
            m_p.deviceWatch ? m_p.deviceWatch->PollIntervalNs() : std::uint64_t{250'000'000};
        for (const auto& u : m_units) {
            if (u->state == Unit::State::Waiting) {
                if (u->retryNs > now) due = std::min(due, u->retryNs);
                else if (poll != fw::kNoDeadline) due = std::min(due, now + poll);
            } else if (u->state == Unit::State::Removal && poll != fw::kNoDeadline) {
                due = std::min(due, now + poll);
            }
        }
        return due;
    }

    // --- the loop --------------------------------------------------------------------

    void Loop() {
        for (auto& u : m_units) Check(*u);
        for (;;) {
            if (m_p.deviceWatch) m_p.deviceWatch->TakeEvents();
            LookAtDevices();
            bool open = false;
            for (const auto& u : m_units) open = open || u->state != Unit::State::Done;
            if (!open) return;

            Unit* next = nullptr;
            std::uint64_t due = NextLookNs();
            for (auto& u : m_units) {
                if (u->state != Unit::State::Flashing) continue;
                const std::uint64_t unitDue = u->timers.NextDueNs();
                if (unitDue <= due) {
                    due = unitDue;
                    next = u.get();
                }
            }
            if (m_host.WaitUntil(due)) {
                Interrupt();
                continue;
            }
            // A wait may end early; a timer never fires before its time.
            if (next == nullptr) continue;
            fw::MemoryWindow* window = next->window.get();
            next->timers.FireDue([window](std::uintptr_t id) { window->Send(fw::kMsgTimer, id); });
            Check(*next);
        }
    }

    // Ctrl-C: a Stop press for every download under way, and the station ends.
    void Interrupt() {
        m_interrupted = true;
        for (auto& u : m_units) {
            if (u->state == Unit::State::Flashing && u->dlg && u->dlg->m_bDownloading)
                u->window->Click(IDC_START_DOWNLOAD);
            if (u->state == Unit::State::Flashing) Check(*u);
            if (u->state == Unit::State::Waiting || u->state == Unit::State::Removal)
                u->state = Unit::State::Done;
        }
    }

    void PrintTable() {
        if (m_finished.empty() || Single()) return;
        const bool units = m_c.options.wait;
        // Ports in the order given; a station's displays in the order they came.
        std::vector<Finished> finished = m_finished;
        if (!units)
            std::stable_sort(finished.begin(), finished.end(),
                             [](const Finished& a, const Finished& b) { return a.row < b.row; });
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"port", "result", "time", "CRC-32"});
        if (units) rows.back().insert(rows.back().begin(), "unit");
        for (const Finished& f : finished) {
            char crc[16] = "-";
            if (f.crc) std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(*f.crc));
            rows.push_back({f.port, ResultOfStatus(f.status), FormatSeconds(f.ms), crc});
            if (units) rows.back().insert(rows.back().begin(), std::to_string(f.unit));
        }
        std::vector<std::size_t> width(rows[0].size(), 0);
        for (const auto& r : rows)
            for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
        std::string table;
        for (const auto& r : rows) {
            std::string line;
            for (std::size_t i = 0; i < r.size(); ++i) {
                line += r[i];
                if (i + 1 < r.size()) line += std::string(width[i] - r[i].size() + 2, ' ');
            }
            table += line + "\n";
        }
        m_p.out(table);
    }

    ParallelContext& m_c;
    Platform& m_p;
    const DownloadJob& m_job;
    fw::ITimerHost& m_host;
    const std::string m_file;
    const std::string m_sha256;
    ViewMode m_mode = ViewMode::Quiet;
    std::unique_ptr<RowBoard> m_board;
    std::vector<std::unique_ptr<Unit>> m_units;
    std::vector<Finished> m_finished;
    bool m_interrupted = false;
};

}  // namespace

int WorseStatus(int a, int b) {
    return Rank(b) > Rank(a) ? b : a;
}

std::string ResultOfStatus(int status) {
    switch (status) {
        case kExitCompleted: return "completed";
        case kExitUsage: return "not started";
        case kExitNoDevice: return "no display";
        case kExitNoCommandSet: return "no command set";
        case kExitLoadFailed: return "load failed";
        case kExitPortFailed: return "open failed";
        case kExitWriteFailed: return "write failed";
        default: return "stopped";
    }
}

int RunParallelDownloads(ParallelContext& context, const DownloadJob& job) {
    Runner runner(context, job);
    return runner.Run();
}

// --- the rows on a terminal -----------------------------------------------------------

RowBoard::RowBoard(TextSink out, std::vector<std::string> labels)
    : m_out(std::move(out)), m_labels(std::move(labels)), m_texts(m_labels.size()) {
    for (const std::string& label : m_labels) m_labelWidth = std::max(m_labelWidth, label.size());
}

// Built piece by piece: gcc 12 at -O3 sees a false overlap in "x" + temporary.
std::string RowBoard::Row(std::size_t row) const {
    std::string line = m_labels[row];
    line.append(m_labelWidth - m_labels[row].size() + 2, ' ');
    line += m_texts[row];
    return line;
}

void RowBoard::DrawAll() {
    std::string text;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        text += '\r';
        text += Row(i);
        text += "\x1b[K\n";
    }
    m_out(text);
    m_drawn = true;
}

void RowBoard::Set(std::size_t row, const std::string& text) {
    if (row >= m_texts.size() || (m_drawn && m_texts[row] == text)) return;
    m_texts[row] = text;
    if (!m_drawn) {
        DrawAll();
        return;
    }
    // Up to the row, redraw it, and back below the last one.
    const std::string up = std::to_string(m_labels.size() - row);
    m_out("\x1b[" + up + "A\r" + Row(row) + "\x1b[K\x1b[" + up + "B\r");
}

void RowBoard::PrintAbove(const std::string& line) {
    if (!m_drawn) {
        m_out(line + "\n");
        return;
    }
    // The line where the first row was; the rows again below it.
    std::string text;
    for (const char c : line) text += c == '\n' ? std::string("\x1b[K\n") : std::string(1, c);
    m_out("\x1b[" + std::to_string(m_labels.size()) + "A\r" + text + "\x1b[K\n");
    DrawAll();
}

void RowBoard::Finish() {}

}  // namespace cli
