#include "cli/parallel_download.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "cli/dialog_driver.h"
#include "cli/exit_status.h"
#include "cli/open_failure.h"
#include "cli/port_listing.h"
#include "cli/port_scheduler.h"
#include "cli/printable.h"
#include "cli/program.h"
#include "cli/progress_view.h"
#include "cli/row_board.h"
#include "cli/station.h"
#include "cli/station_observer.h"
#include "cli/terminal.h"
#include "cli/unit_report.h"
#include "codec/sha256.h"
#include "link/enum_interfaces.h"

namespace cli {

namespace {

// How often patterns are matched again when no word of devices comes.
constexpr std::uint64_t kMatchPollNs = 250'000'000;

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

// One port, and while it downloads, its driver and view.
struct Unit {
    CString port;       // as given; empty: the display's fixed path
    CString watchPath;  // the path whose coming and going counts
    std::string label;  // the port as shown
    std::size_t row = 0;
    std::unique_ptr<DialogDriver> driver;
    std::unique_ptr<ProgressView> view;
    std::uint64_t startNs = 0;
    std::int64_t startUtcMs = 0;
    std::string rowText;
    bool vanished = false;      // the command set had left the directory
    fw::PortStableNames names;  // of the display under way, for the log
};

class Runner {
public:
    Runner(Platform& platform, const Options& options, DownloadLog* log, const DownloadJob& job,
           const std::vector<CString>& patterns, StationObserver* observer)
        : m_p(platform),
          m_options(options),
          m_log(log),
          m_job(job),
          m_host(*platform.timers),
          m_file(Printable(job.diskName)),
          m_sha256(codec::Sha256Hex(job.bytes.data(), job.bytes.size())),
          m_scheduler(m_host, [this](std::size_t row) { Press(*m_units[row]); }),
          m_station(options.wait, options.count, platform.deviceWatch, *platform.comm, m_host),
          m_colourOut(ColourOn(platform, false)),
          m_colourErr(ColourOn(platform, true)),
          m_hostName(platform.hostName ? platform.hostName() : std::string()),
          m_observer(observer) {
        if (options.wait && platform.expandPort) m_patterns = patterns;
    }

    int Run() {
        MakeUnits();
        if (m_station.Waits()) {
            m_station.WatchAll();
            if (m_p.deviceWatch)
                for (const CString& pattern : m_patterns) m_p.deviceWatch->Watch(pattern);
            if (!m_patterns.empty()) m_station.KeepMatching();
            for (auto& u : m_units) Waiting(*u);
        }
        if (m_p.armInterrupt) m_p.armInterrupt();
        Loop();
        if (m_board) m_board->Finish();
        if (!m_finished.empty() && !Single())
            m_p.out(FormatUnitTable(m_finished, m_options.wait, m_colourOut));
        if (m_finished.empty()) return m_station.Interrupted() ? InterruptStatus() : kExitUsage;
        int worst = kExitCompleted;
        for (const UnitResult& f : m_finished) worst = WorseStatus(worst, f.status);
        // Standard output held the summaries: its close must succeed too.
        std::string why;
        if (m_summaries && !OutputKept(true, why)) {
            if (!m_outputLossSaid)
                m_p.err(ProgramLine("cannot write standard output: " + Printable(why)));
            worst = WorseStatus(worst, kExitRecordLost);
        }
        return worst;
    }

private:
    void MakeUnits() {
        std::vector<CString> ports = m_options.ports;
        // Patterns alone wait for their first match, not at the fixed path.
        if (ports.empty() && m_patterns.empty()) ports.push_back(CString());
        for (const CString& port : ports) AddUnit(port);
        m_mode = ModeOf();
        if (m_mode == ViewMode::Row) {
            std::vector<std::string> labels;
            for (const auto& u : m_units) labels.push_back(u->label);
            m_board = std::make_unique<RowBoard>(m_p.err, labels);
        }
        if (!m_options.wait) {
            std::vector<std::size_t> all;
            for (const auto& u : m_units) all.push_back(u->row);
            BeginTogether(all);
        }
    }

    Unit& AddUnit(const CString& port) {
        auto unit = std::make_unique<Unit>();
        unit->port = port;
        unit->watchPath = port.empty() ? CString(kPoleDisplayInterfacePath) : port;
        unit->label = Printable(unit->watchPath);
        unit->row = m_units.size();
        Unit* u = unit.get();
        m_scheduler.AddPort([this, u] { Check(*u); });
        m_station.AddPort(unit->watchPath);
        if (m_board) m_board->AddRow(unit->label);
        if (m_observer) m_observer->PortAdded(unit->row, unit->label);
        m_units.push_back(std::move(unit));
        return *u;
    }

    // Each pattern's matches that are no port yet become ports of the
    // station; another name of a port's device is refused, as at the start,
    // and said once.
    void MatchPatterns() {
        for (const CString& pattern : m_patterns)
            for (const CString& match : m_p.expandPort(pattern)) {
                if (std::any_of(m_units.begin(), m_units.end(),
                                [&](const auto& u) { return u->port == match; }) ||
                    m_refused.count(match) != 0)
                    continue;
                const CString device = m_p.portIdentity ? m_p.portIdentity(match) : match;
                const auto same = std::find_if(m_units.begin(), m_units.end(), [&](const auto& u) {
                    return (m_p.portIdentity ? m_p.portIdentity(u->port) : u->port) == device;
                });
                if (same != m_units.end()) {
                    m_refused.insert(match);
                    std::string line = "the port '";
                    line += Printable(match);
                    line += "' is another name of '";
                    line += (*same)->label;
                    line += "', a port of the station already; not taken";
                    Say(WithProgramName(line), true);
                    continue;
                }
                Waiting(AddUnit(match));
            }
    }

    // A port that waits for its display: its row says so, and in a pipe a line.
    void Waiting(Unit& u) {
        SetRow(u, "waiting for a display");
        SayInPipe(u, "waiting for a display");
        if (m_observer) m_observer->PortWaiting(u.row);
    }

    // What a station's port does now, as a line where no row shows it.
    void SayInPipe(const Unit& u, const std::string& text) {
        if (m_mode == ViewMode::Lines) Say(u.label + ": " + WithProgramName(text), true);
    }

    // One port without the station: shown as the dialog shows it, no table.
    bool Single() const { return m_units.size() == 1 && !m_options.wait; }

    ViewMode ModeOf() const {
        if (m_options.quiet) return ViewMode::Quiet;
        if (!ProgressRedrawn(m_p)) return ViewMode::Lines;
        if (Single()) return ViewMode::Terminal;
        return m_p.terminalHasCursorControl ? ViewMode::Row : ViewMode::Lines;
    }

    // A line of the run's own: a result on standard output, anything else on
    // standard error; above the rows where they are on the same terminal.
    void Say(const std::string& text, bool error) {
        if (error && m_board)
            m_board->PrintAbove(text);
        else if (error)
            m_p.err(text + "\n");
        else if (m_board && m_p.outputIsTerminal)
            m_board->PrintAbove(text, m_p.out);
        else
            m_p.out(text + "\n");
    }

    void SetRow(Unit& u, const std::string& text) {
        u.rowText = text;
        if (m_board) m_board->Set(u.row, text);
    }

    bool OutputKept(bool close, std::string& why) const {
        return !m_p.outputKept || m_p.outputKept(close, why);
    }

    int InterruptStatus() const {
        return m_p.interruptStatus ? m_p.interruptStatus() : kExitStopped;
    }

    // --- one download --------------------------------------------------------------

    // The downloads of `rows` begin together: their windows start up first,
    // then each press's pause after its entry command begins the next press.
    // Their ports' stable names come from one look at the system's ports,
    // before the first entry command.
    void BeginTogether(const std::vector<std::size_t>& rows) {
        if (rows.empty()) return;
        std::vector<fw::PortStableNames> names;
        if (m_p.portStableNames) {
            std::vector<CString> paths;
            for (const std::size_t row : rows) paths.push_back(m_units[row]->watchPath);
            names = m_p.portStableNames(paths);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Unit& u = *m_units[rows[i]];
            u.names = i < names.size() ? names[i] : fw::PortStableNames();
            if (Prepare(u)) m_scheduler.QueueStart(rows[i]);
        }
        m_scheduler.StartQueued();
    }

    // The window of the unit's download, up to its start-up: false when the
    // start-up ended it (its message says why).
    bool Prepare(Unit& u) {
        u.driver = std::make_unique<DialogDriver>(*m_p.comm, *m_p.files, m_host);
        DialogDriver& driver = *u.driver;
        const std::string prefix = Single() ? std::string() : u.label + ": ";
        // The progress goes where the messages go: standard output holds
        // the results alone.
        const TextSink toError = [sink = m_p.err, prefix](const std::string& s) {
            sink(Prefixed(prefix, s));
        };
        u.view = std::make_unique<ProgressView>(m_mode, m_host, toError, toError, [this, &u] {
            const int width = m_p.terminalWidth ? m_p.terminalWidth() : 0;
            if (Single()) return width;
            return std::max(20, (width > 0 ? width : 80) - static_cast<int>(u.label.size()) - 2);
        });
        ProgressView& view = *u.view;
        view.SetRowSink([this, &u](const std::string& text) { SetRow(u, text); });
        driver.onProgress = [this, &u, &view](const DialogProgress& p) {
            view.Update(p);
            if (m_observer) m_observer->UnitProgress(u.row, view.Figures(p));
        };
        driver.onMessage = [this, &view](const std::string& text, unsigned id) {
            view.ShowMessage(text, m_colourErr ? ToneOfMessage(id) : Tone::None);
        };
        // The entry command's pause: the other ports' ticks go on meanwhile.
        driver.sleeper = [this, &u](std::uint64_t deadlineNs) {
            m_scheduler.SleepServing(u.row, deadlineNs);
        };
        driver.onLockNotHeld = [this, prefix](const CString& port, const fw::OpenFailure& why) {
            Say(prefix + WithProgramName(LockWarningLine(port, why)), true);
        };
        m_scheduler.SetDriver(u.row, &driver);
        if (m_p.unlockIsPlaceholder) Say(prefix + WithProgramName(kPlaceholderBuild), true);
        u.vanished = false;
        u.startNs = m_host.NowNs();
        u.startUtcMs = m_p.wallClockMs ? m_p.wallClockMs() : 0;
        if (m_observer) m_observer->UnitStarted(u.row, u.names);

        // The display was found already: at the program's start, or by the
        // station just now; a port named needs none at the fixed path. A
        // start-up that ends says why in its message.
        driver.SetPort(u.port);
        if (!driver.StartUp(false)) return false;
        // The lock file is made now, before the batch's first entry command.
        if (!u.port.empty()) driver.LockAhead(u.port);
        return true;
    }

    // The press of Start Download.
    void Press(Unit& u) {
        u.vanished = !u.driver->StartDownload(u.port, m_job.diskName, m_job.bytes);
        // A display counts once its erase began: a node that went before
        // that (a flapping connector) leaves the count as it was.
        if (u.driver->EntrySent()) m_station.Counts(u.row);
    }

    // After each tick of the unit: ends it when its download is over.
    void Check(Unit& u) {
        if (m_station.StateOf(u.row) != Station::State::Flashing || !u.driver) return;
        if (u.driver->Busy()) return;
        Finish(u);
    }

    void Finish(Unit& u) {
        const std::uint64_t endNs = m_host.NowNs();
        const DownloadOutcome outcome = u.driver->TakeOutcome();
        const int status = UnitStatus(
            outcome, u.vanished,
            m_station.Interrupted() ? std::optional<int>(InterruptStatus()) : std::nullopt);
        // A node that came and went before the entry command (a connector
        // that flaps) is no unit: nothing reached a display, so no number,
        // no record and no failure; the station waits for it again.
        if (m_options.wait && !outcome.entrySent && status == kExitPortFailed &&
            !m_station.Interrupted() && !m_station.Present(u.row)) {
            Say(u.label + ": " +
                    WithProgramName("the display went away before its download began; "
                                    "waiting for it again"),
                true);
            EndDriver(u);
            m_station.Finished(u.row, false);
            Waiting(u);
            return;
        }
        const auto ms = static_cast<std::int64_t>((endNs - u.startNs) / 1000000);
        const UnitLines lines =
            DescribeUnit(m_job, m_file, outcome, status, ms, u.port.empty(), u.vanished);

        UnitResult f;
        f.unit = static_cast<int>(m_finished.size()) + 1;
        f.row = u.row;
        f.port = Printable(outcome.port);
        f.status = status;
        f.completed = status == kExitCompleted;
        f.ms = ms;
        if (status == kExitCompleted) f.crc = outcome.imageCrc32;

        // The log's record first: on disk before the summary says the
        // display completed.
        std::string logWhy;
        DownloadRecord record =
            UnitRecord(m_job, m_sha256, outcome, lines, status, u.startUtcMs,
                       m_p.wallClockMs ? m_p.wallClockMs() : u.startUtcMs + ms, ms);
        NameStation(record, f.unit, m_hostName, u.names, m_options.force);
        const bool logged = m_log == nullptr || m_log->Append(record, logWhy);

        if (Single()) {
            // One port: the dialog's messages, the program's line to them,
            // the summary of a completed download.
            if (status == kExitCompleted)
                m_p.out(ProgramLine(m_colourOut ? ColouredResult(lines.summary, status)
                                                : lines.summary));
            if (!lines.failure.empty()) m_p.err(ProgramLine(lines.failure));
            if (!lines.advice.empty()) m_p.err(ProgramLine(lines.advice));
            if (!outcome.status) m_p.err(ProgramLine("the download did not start"));
        } else {
            const std::string who =
                m_options.wait ? "unit " + std::to_string(f.unit) + " on " + f.port : f.port;
            const bool failed = status != kExitCompleted;
            const bool colour = failed ? m_colourErr : m_colourOut;
            Say(WithProgramName(who + ": " +
                                (colour ? ColouredResult(lines.summary, status) : lines.summary)),
                failed);
            if (!lines.failure.empty()) Say(u.label + ": " + WithProgramName(lines.failure), true);
            if (!lines.advice.empty()) Say(u.label + ": " + WithProgramName(lines.advice), true);
        }
        if (status == kExitPortFailed && m_p.ports) {
            std::string list = PortListing(m_p.ports->List(kPoleDisplayInterfacePath), "  ");
            if (!list.empty() && list.back() == '\n') list.pop_back();
            Say(WithProgramName("ports found:\n" + list), true);
        }
        // A record that could not be kept fails the unit, though its display
        // completed; a failed display keeps its own status.
        const std::string who = Single() ? std::string() : u.label + ": ";
        if (!logged) {
            Say(who + WithProgramName("cannot write the log '" + Printable(m_log->Path()) + "': " +
                                      Printable(logWhy) + "; the record of this download is lost"),
                true);
            f.status = WorseStatus(f.status, kExitRecordLost);
        }
        if (status == kExitCompleted) {
            m_summaries = true;
            std::string why;
            if (!OutputKept(false, why)) {
                Say(who + WithProgramName("cannot write standard output: " + Printable(why) +
                                          "; the summary line of this download is lost"),
                    true);
                f.status = WorseStatus(f.status, kExitRecordLost);
                m_outputLossSaid = true;
            }
        }
        m_finished.push_back(f);
        if (m_observer) m_observer->UnitFinished(u.row, record, f.status);
        // A station's operator hears each display that failed, and sees the
        // shift's totals.
        if (m_options.wait && !m_options.noBell && m_p.errorIsTerminal &&
            ToneOfStatus(f.status) == Tone::Failed)
            m_p.err("\a");
        if (m_options.wait) Say(WithProgramName(FormatTotals(m_finished)), true);

        EndDriver(u);
        const std::string result = f.status == kExitCompleted ? "done" : ResultOfStatus(f.status);
        SetRow(u, m_colourErr ? Coloured(result, ToneOfStatus(f.status)) : result);
        if (m_station.Finished(u.row, f.completed)) {
            SetRow(u, u.rowText + "; waiting for the display to go");
        } else if (m_station.StateOf(u.row) == Station::State::Waiting) {
            SetRow(u, u.rowText + "; waiting for a display");
            SayInPipe(u, "waiting for a display");
        }
    }

    // The operator's Exit for this window: its link object goes with it.
    void EndDriver(Unit& u) {
        u.driver->Exit();
        u.view->Finish();
        m_scheduler.SetDriver(u.row, nullptr);
        u.view.reset();
        u.driver.reset();
    }

    // --- the loop --------------------------------------------------------------------

    void Loop() {
        for (auto& u : m_units) Check(*u);
        for (;;) {
            // Only a station watches devices.
            const bool news =
                m_station.Waits() && m_p.deviceWatch && m_p.deviceWatch->TakeEvents();
            if (!m_patterns.empty() && !m_station.Interrupted() && !m_station.CountReached() &&
                (news || m_host.NowNs() >= m_nextMatchNs)) {
                MatchPatterns();
                const std::uint64_t poll =
                    m_p.deviceWatch ? m_p.deviceWatch->PollIntervalNs() : kMatchPollNs;
                m_nextMatchNs = poll == fw::kNoDeadline ? fw::kNoDeadline : m_host.NowNs() + poll;
            }
            // Displays that arrived together begin together.
            std::vector<std::size_t> arrived;
            m_station.Look(
                [this](std::size_t i) {
                    if (m_station.StateOf(i) == Station::State::Waiting)
                        Waiting(*m_units[i]);
                    else
                        SetRow(*m_units[i], "waiting for a display");
                },
                [this, &arrived](std::size_t i) {
                    SayInPipe(*m_units[i], "a display arrived");
                    arrived.push_back(i);
                },
                [this](std::size_t i, const CString& why) {
                    Unit& u = *m_units[i];
                    SetRow(u, "no display: " + Printable(why));
                    Say(u.label + ": " +
                            WithProgramName(u.label + " " + Printable(why) + "; no display there"),
                        true);
                });
            BeginTogether(arrived);
            for (const std::size_t i : arrived) Check(*m_units[i]);
            if (!m_station.Open()) return;
            if (m_scheduler.RunOnce(m_station.NextLookNs()) == PortScheduler::Turn::Interrupted)
                Interrupt();
        }
    }

    // Ctrl-C: a Stop press for every download under way, and the station ends.
    void Interrupt() {
        m_station.Interrupt();
        for (auto& u : m_units) {
            if (m_station.StateOf(u->row) != Station::State::Flashing || !u->driver) continue;
            u->driver->Stop();
            Check(*u);
        }
    }

    Platform& m_p;
    const Options& m_options;
    DownloadLog* m_log;
    const DownloadJob& m_job;
    fw::ITimerHost& m_host;
    const std::string m_file;
    const std::string m_sha256;
    PortScheduler m_scheduler;
    Station m_station;
    ViewMode m_mode = ViewMode::Quiet;
    std::unique_ptr<RowBoard> m_board;
    std::vector<std::unique_ptr<Unit>> m_units;
    std::vector<UnitResult> m_finished;
    const bool m_colourOut;  // standard output shows colours
    const bool m_colourErr;  // and standard error, where the progress is
    const std::string m_hostName;
    StationObserver* m_observer;      // none: nobody watches
    std::vector<CString> m_patterns;  // with --wait: matched again as devices come
    std::set<CString> m_refused;      // matches refused as second names, said once
    std::uint64_t m_nextMatchNs = 0;
    bool m_summaries = false;       // a completed download's line went to standard output
    bool m_outputLossSaid = false;  // and its loss was told
};

}  // namespace

int RunParallelDownloads(Platform& platform, const Options& options, DownloadLog* log,
                         const DownloadJob& job, const std::vector<CString>& patterns,
                         StationObserver* observer) {
    Runner runner(platform, options, log, job, patterns, observer);
    return runner.Run();
}

}  // namespace cli
