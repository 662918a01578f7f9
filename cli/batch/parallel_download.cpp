#include "cli/batch/parallel_download.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/base/station_observer.h"
#include "cli/batch/port_scheduler.h"
#include "cli/batch/scan_binder.h"
#include "cli/batch/station.h"
#include "cli/drive/dialog_driver.h"
#include "cli/report/open_failure.h"
#include "cli/report/unit_report.h"
#include "cli/report/unit_sinks.h"
#include "cli/term/progress_view.h"
#include "cli/term/row_board.h"
#include "cli/term/run_lines.h"
#include "cli/term/terminal.h"
#include "codec/iso_time.h"
#include "codec/sha256.h"
#include "link/enum_interfaces.h"

namespace cli {

namespace {

// How often patterns are matched again when no word of devices comes.
constexpr std::uint64_t kMatchPollNs = 250'000'000;
// How soon the loop looks for the records database's answer to a serial,
// and for the server's news otherwise.
constexpr std::uint64_t kAnswerLookNs = 20'000'000;
constexpr std::uint64_t kNewsLookNs = 500'000'000;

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
    bool stoppedUnpressed = false;  // a stop came before its press: nothing was sent
    std::string noSetReason;    // the dialog found no command set: why, for the record
    fw::PortStableNames names;  // of the display under way, for the log
    std::string serial;         // the unit's scanned serial; "": none
    bool rework = false;        // it completed before and is flashed again
    bool held = false;          // its display waits for its scan
    // The port's displays so far: a stop is neither.
    int completed = 0, failed = 0;
};

class Runner {
public:
    Runner(Platform& platform, const Options& options, const RunIdentity& identity,
           fw::ITextInput* scans, DownloadLog* log, const DownloadJob& job, PortNames& names,
           StationObserver* observer, const StationRecords* records)
        : m_p(platform),
          m_options(options),
          m_identity(identity),
          m_scans(scans),
          m_records(records && records->recorder ? records : nullptr),
          m_binder(options.rework, m_records != nullptr),
          m_log(log),
          m_job(job),
          m_host(*platform.timers),
          m_file(Printable(job.diskName)),
          m_sha256(codec::Sha256Hex(job.bytes.data(), job.bytes.size())),
          m_scheduler(m_host, [this](std::size_t row) { Press(*m_units[row]); }),
          m_station(options.wait, options.count, platform.deviceWatch, *platform.comm, m_host,
                    platform.portIdentity),
          m_colourOut(ColourOn(platform, false)),
          m_colourErr(ColourOn(platform, true)),
          m_hostName(platform.hostName ? platform.hostName() : std::string()),
          m_observer(observer),
          m_names(names),
          m_lines(platform) {
        // --usb-id: a device that is not the display's is never opened.
        if (!m_options.usbIds.empty())
            m_station.SetGate(
                [this](const CString& path) { return UsbIdRefusal(m_p, m_options.usbIds, path); });
        // In this order: the record is on disk before any line says "completed".
        if (m_log) m_sinks.push_back(LogSink(*m_log));
        if (m_records) m_sinks.push_back(RecordSink(*m_records->recorder, m_records->shown));
        m_sinks.push_back(
            SummarySink(m_p, m_options, m_lines, {m_colourOut, m_colourErr}, m_summaryState));
        m_sinks.push_back(TerminalSink(m_p, m_lines));
        if (m_observer) m_sinks.push_back(ObserverSink(*m_observer));
        m_sinks.push_back(TallySink(m_p, m_options, m_lines, m_finished));
    }

    int Run() {
        // Armed before the first entry command: a signal while the batch
        // begins is a Stop once it has, not the end of the process with the
        // displays erased, no records and the locks left.
        if (m_p.armInterrupt) m_p.armInterrupt();
        MakeUnits();
        if (m_station.Waits()) {
            m_station.WatchAll();
            if (m_p.deviceWatch)
                for (const CString& pattern : Patterns()) m_p.deviceWatch->Watch(pattern);
            if (!Patterns().empty()) m_station.KeepMatching();
            for (auto& u : m_units) Waiting(*u);
        }
        Loop();
        if (m_board) m_board->Finish();
        if (!m_finished.empty() && !Single())
            m_p.out(FormatUnitTable(m_finished, m_options.wait, m_colourOut));
        if (m_finished.empty()) return m_station.Interrupted() ? InterruptStatus() : kExitUsage;
        int worst = kExitCompleted;
        for (const UnitResult& f : m_finished) worst = WorseStatus(worst, f.status);
        // Standard output held the summaries: its close must succeed too.
        std::string why;
        if (m_summaryState.summaries && !OutputKept(m_p, true, why)) {
            if (!m_summaryState.lossSaid)
                m_p.err(ProgramLine("cannot write standard output: " + Printable(why)));
            worst = WorseStatus(worst, kExitRecordLost);
        }
        return worst;
    }

private:
    void MakeUnits() {
        std::vector<CString> ports = m_options.ports;
        // Patterns alone wait for their first match, not at the fixed path.
        if (ports.empty() && Patterns().empty()) ports.push_back(CString());
        for (const CString& port : ports) AddUnit(port);
        m_mode = ModeOf();
        if (m_mode == ViewMode::Row) {
            std::vector<std::string> labels;
            for (const auto& u : m_units) labels.push_back(u->label);
            m_board = std::make_unique<RowBoard>(m_p.err, labels, m_p.terminalWidth);
            m_lines.SetBoard(m_board.get());
        }
        if (!m_options.wait) {
            std::vector<std::size_t> all;
            for (const auto& u : m_units) {
                const std::string refusal = UsbIdRefusal(m_p, m_options.usbIds, u->watchPath);
                if (refusal.empty())
                    all.push_back(u->row);
                else
                    Refuse(*u, refusal);
            }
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
        std::vector<CString> taken;
        for (const auto& u : m_units) taken.push_back(u->port);
        for (const PortMatch& match : m_names.MatchAgain(taken)) {
            if (!match.sameAs) {
                Waiting(AddUnit(match.name));
                continue;
            }
            std::string line = "the port '";
            line += Printable(match.name);
            line += "' is another name of '";
            line += m_units[*match.sameAs]->label;
            line += "', a port of the station already; not taken";
            Say(WithProgramName(line), true);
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

    // A station's patterns, matched again as devices come (none without --wait).
    const std::vector<CString>& Patterns() const { return m_names.Patterns(); }

    // One port without the station: shown as the dialog shows it, no table.
    bool Single() const { return m_units.size() == 1 && !m_options.wait; }

    ViewMode ModeOf() const {
        if (m_options.quiet) return ViewMode::Quiet;
        if (!ProgressRedrawn(m_p)) return ViewMode::Lines;
        if (Single()) return ViewMode::Terminal;
        return m_p.terminalHasCursorControl ? ViewMode::Row : ViewMode::Lines;
    }

    void Say(const std::string& text, bool error) { m_lines.Say(text, error); }

    // The row names the unit's serial before what it does: the operator
    // finds the unit with the label by its row.
    void SetRow(Unit& u, const std::string& text) {
        u.rowText = text;
        if (m_board) m_board->Set(u.row, u.serial.empty() ? text : Printable(u.serial) + ": " + text);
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
        driver.SetUnlockText(m_p.unlockText);
        const std::string prefix = Single() ? std::string() : u.label + ": ";
        // The progress goes where the messages go: standard output holds
        // the results alone.
        const TextSink toError = [sink = m_p.err, prefix](const std::string& s) {
            sink(Prefixed(prefix, s));
        };
        u.view = std::make_unique<ProgressView>(m_mode, m_host, toError, toError, [this, &u] {
            const int width = m_p.terminalWidth ? m_p.terminalWidth() : 0;
            if (Single()) return width;
            const int kept = m_board ? static_cast<int>(m_board->KeptWidth()) : 0;
            const int serial = u.serial.empty() ? 0 : static_cast<int>(u.serial.size()) + 2;
            return std::max(20, (width > 0 ? width : 80) - static_cast<int>(u.label.size()) - 2 -
                                    kept - serial);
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
        u.noSetReason.clear();
        if (!driver.StartUp(false)) {
            if (driver.StatusShown() == kExitNoCommandSet)
                u.noSetReason = NoCommandSetReason(*m_p.files);
            return false;
        }
        // The lock file is made now, before the batch's first entry command.
        if (!u.port.empty()) driver.LockAhead(u.port);
        return true;
    }

    // The press of Start Download.
    void Press(Unit& u) {
        // A stop that came while the batch began (the presses go one within
        // the pause of the other) leaves the displays not yet begun as they
        // were: not erased, each with its record of a stop.
        if (m_host.InterruptCame()) {
            u.stoppedUnpressed = true;
            return;
        }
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
            m_station.Interrupted() || u.stoppedUnpressed ? std::optional<int>(InterruptStatus())
                                                          : std::nullopt);
        if (WentBeforeEntry(u, outcome, status)) return;
        FinishedUnit done = Decide(u, outcome, status, endNs);
        for (const auto& sink : m_sinks) sink->Take(done);
        EndDriver(u);
        // The serial was this unit's: the next display needs its own.
        m_binder.Finished(u.row, done.result.completed, done.result.unit);
        u.serial.clear();
        u.rework = false;
        NextState(u, done.result);
    }

    // A port --usb-id refused before its start-up: nothing was opened; its
    // record and summary say why, as a port that could not be opened.
    void Refuse(Unit& u, const std::string& line) {
        u.startNs = m_host.NowNs();
        u.startUtcMs = m_p.wallClockMs ? m_p.wallClockMs() : 0;
        u.names =
            m_p.portStableNames ? m_p.portStableNames({u.watchPath}).at(0) : fw::PortStableNames();
        if (m_observer) m_observer->UnitStarted(u.row, u.names);
        DownloadOutcome outcome;
        outcome.port = u.watchPath;
        outcome.lineCount = static_cast<int>(m_job.review.kept.size());
        FinishedUnit done = Decide(u, outcome, kExitPortFailed, u.startNs);
        done.lines.failure = line;
        done.record.reason = line;
        for (const auto& sink : m_sinks) sink->Take(done);
        NextState(u, done.result);
    }

    // A node that came and went before the entry command (a connector that
    // flaps) is no unit: nothing reached a display, so no number, no record
    // and no failure; the station waits for it again.
    bool WentBeforeEntry(Unit& u, const DownloadOutcome& outcome, int status) {
        if (!m_options.wait || outcome.entrySent || status != kExitPortFailed ||
            m_station.Interrupted() || m_station.Present(u.row))
            return false;
        Say(u.label + ": " +
                WithProgramName("the display went away before its download began; "
                                "waiting for it again"),
            true);
        EndDriver(u);
        m_station.Finished(u.row, false);
        Waiting(u);
        return true;
    }

    // The unit's result, decided once for every sink.
    FinishedUnit Decide(const Unit& u, const DownloadOutcome& outcome, int status,
                        std::uint64_t endNs) const {
        FinishedUnit done;
        const auto ms = static_cast<std::int64_t>((endNs - u.startNs) / 1000000);
        done.lines = DescribeUnit(m_job, m_file, outcome, status, ms, u.port.empty(), u.vanished);
        if (done.lines.failure.empty()) done.lines.failure = u.noSetReason;
        UnitResult& f = done.result;
        f.unit = static_cast<int>(m_finished.size()) + 1;
        f.row = u.row;
        f.port = Printable(outcome.port);
        f.status = status;
        f.completed = status == kExitCompleted;
        f.ms = ms;
        if (status == kExitCompleted) f.crc = outcome.imageCrc32;
        done.label = u.label;
        done.single = Single();
        done.record = UnitRecord(m_job, m_sha256, outcome, done.lines, status, u.startUtcMs, ms);
        NameStation(done.record, f.unit, m_hostName, u.names, m_options.force);
        NameUnit(done.record, m_identity, NewRecordId(m_p), u.serial, u.rework);
        f.serial = Printable(u.serial);
        done.outcome = outcome;
        return done;
    }

    // The port's row after its unit, and what the station waits for next.
    void NextState(Unit& u, const UnitResult& f) {
        const std::string result = f.status == kExitCompleted ? "done" : ResultOfStatus(f.status);
        SetRow(u, m_colourErr ? Coloured(result, ToneOfStatus(f.status)) : result);
        // A station's row keeps the result beside its state: the state then
        // says what the port waits for, the result stays until the next one.
        const std::string then = m_options.wait ? std::string() : u.rowText + "; ";
        if (m_options.wait) Keep(u, f);
        if (m_station.Finished(u.row, f.completed, f.status == kExitDisplayChanged)) {
            SetRow(u, then + "waiting for the display to go");
        } else if (m_station.StateOf(u.row) == Station::State::Waiting) {
            SetRow(u, then + "waiting for a display");
            SayInPipe(u, "waiting for a display");
        }
    }

    // The port's last result and its counts, as its row keeps them.
    void Keep(Unit& u, const UnitResult& f) {
        if (f.completed)
            ++u.completed;
        else if (f.status < 128)  // as the totals count: 128 and more are stops
            ++u.failed;
        if (!m_board) return;
        // In the row's words ("done"), short: the state beside it keeps its room.
        const std::string result = f.status == kExitCompleted ? "done" : ResultOfStatus(f.status);
        std::string kept = "[";
        kept += m_colourErr ? Coloured(result, ToneOfStatus(f.status)) : result;
        kept += "] " + std::to_string(u.completed) + " done, ";
        kept += std::to_string(u.failed) + " failed";
        m_board->Keep(u.row, kept);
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
            if (!Patterns().empty() && !m_station.Interrupted() && !m_station.CountReached() &&
                (news || m_host.NowNs() >= m_nextMatchNs)) {
                MatchPatterns();
                const std::uint64_t poll =
                    m_p.deviceWatch ? m_p.deviceWatch->PollIntervalNs() : kMatchPollNs;
                m_nextMatchNs = poll == fw::kNoDeadline ? fw::kNoDeadline : m_host.NowNs() + poll;
            }
            TakeScans();
            // After the scans: an answer given at once binds its serial this turn.
            TakeRecordNews();
            // Displays that arrived together begin together.
            std::vector<std::size_t> arrived;
            m_station.Look(
                [this](std::size_t i) {
                    m_binder.Left(i);
                    m_units[i]->held = false;
                    if (m_station.StateOf(i) == Station::State::Waiting)
                        Waiting(*m_units[i]);
                    else
                        SetRow(*m_units[i], "waiting for a display");
                },
                [this, &arrived](std::size_t i) {
                    // A held display that got its serial arrived before.
                    if (!m_units[i]->held) SayInPipe(*m_units[i], "a display arrived");
                    m_units[i]->held = false;
                    arrived.push_back(i);
                },
                [this](std::size_t i, const CString& why) {
                    Unit& u = *m_units[i];
                    SetRow(u, "no display: " + Printable(why));
                    Say(u.label + ": " +
                            WithProgramName(u.label + " " + Printable(why) + "; no display there"),
                        true);
                },
                [this](std::size_t i) {
                    const std::string text =
                        "another program is flashing the display here; waiting for it to go";
                    SetRow(*m_units[i], text);
                    SayInPipe(*m_units[i], text);
                },
                [this](std::size_t i, const std::string& line) {
                    Unit& u = *m_units[i];
                    // The row names its port already.
                    const std::string named = u.label + " ";
                    SetRow(u, line.rfind(named, 0) == 0 ? line.substr(named.size()) : line);
                    Say(u.label + ": " + WithProgramName(line), true);
                });
            BindSerials(arrived);
            BeginTogether(arrived);
            for (const std::size_t i : arrived) Check(*m_units[i]);
            if (!m_station.Open()) return;
            if (m_scheduler.RunOnce(NextLookNs()) == PortScheduler::Turn::Interrupted) Interrupt();
        }
    }

    // When the loop looks again: the station's time, and soon while the
    // database is asked about a serial or may have news (no descriptor wakes
    // the loop for the sender's answers).
    std::uint64_t NextLookNs() {
        std::uint64_t due = m_station.NextLookNs();
        if (m_records) {
            const std::uint64_t look = m_binder.Checking() ? kAnswerLookNs : kNewsLookNs;
            due = std::min(due, m_host.NowNs() + look);
        }
        return due;
    }

    // --- the records database -------------------------------------------------------

    // What the sender heard of the server, said once each way; and the
    // earlier runs' answers for the serials being checked.
    void TakeRecordNews() {
        if (!m_records) return;
        if (m_records->news)
            if (const std::optional<ServerNewsBox::News> news = m_records->news->Take()) {
                Say(WithProgramName(ServerNewsLine(*news, m_records->shown)), true);
                if (m_observer) m_observer->RecordsServer(news->up, news->waiting, news->why);
            }
        bool changed = false;
        for (const Recorder::Answer& answer : m_records->recorder->Answers()) {
            std::optional<std::string> earlier;
            if (!answer.checked) {
                // Said once until the database answers again: the operator
                // needs to know the checks are off, not each serial.
                if (!m_uncheckedSaid)
                    Say(WithProgramName("the records database cannot tell whether a serial "
                                        "completed in an earlier run (" +
                                        Printable(answer.why) +
                                        "): scanned serials are taken unchecked meanwhile"),
                        true);
                m_uncheckedSaid = true;
            } else {
                m_uncheckedSaid = false;
                if (answer.completed) earlier = EarlierUnit(*answer.completed);
            }
            for (const ScanBinder::Scan& scan : m_binder.Answered(answer.serial, earlier))
                changed = Scanned(scan) || changed;
        }
        if (changed) WaitingScansChanged();
    }

    // Where a unit completed before, in a refusal's words.
    static std::string EarlierUnit(const DownloadRecord& record) {
        std::string text = "unit";
        if (record.unit) text += " " + std::to_string(*record.unit);
        if (!record.station.empty()) text += " on " + Printable(record.station);
        return text + " at " + codec::IsoUtc(record.startUtcMs);
    }

    // --- the scanned serials ----------------------------------------------------------

    // Takes what the scanner sent: each serial binds to the display held for
    // its scan, or waits for the next to arrive; a refusal is said and rung.
    void TakeScans() {
        if (!m_scans || m_scansEnded) return;
        const std::string text = m_scans->Take();
        bool changed = false;
        for (const ScanLines::Line& line : m_scanLines.Add(text))
            changed = Scanned(m_binder.Take(
                          line, [this](std::size_t port) { return m_units[port]->label; })) ||
                      changed;
        if (changed) WaitingScansChanged();
        EndOfScans();
    }

    // Says what became of a scan; true when the serials waiting changed.
    bool Scanned(const ScanBinder::Scan& scan) {
        const std::string serial = Printable(scan.serial);
        switch (scan.kind) {
            case ScanBinder::Scan::Kind::Refused:
                Say(WithProgramName("scan '" + serial + "' refused: " + scan.why), true);
                if (!m_options.noBell && m_p.errorIsTerminal) m_p.err("\a");
                if (m_observer) m_observer->ScanRefused(serial, scan.why);
                return false;
            case ScanBinder::Scan::Kind::Checking:
                Say(WithProgramName("scanned " + serial + ": checking the earlier runs"), true);
                m_records->recorder->Ask(scan.serial);
                return false;
            case ScanBinder::Scan::Kind::Waiting:
                Say(WithProgramName("scanned " + serial + ": waiting for a display"), true);
                return true;
            case ScanBinder::Scan::Kind::Bound:
                break;
        }
        Unit& u = *m_units[scan.port];
        Say(WithProgramName("scanned " + serial + ": the display on " + u.label), true);
        m_station.Release(scan.port);
        return true;
    }

    void WaitingScansChanged() {
        if (m_observer)
            m_observer->ScansWaiting(
                std::vector<std::string>(m_binder.Waiting().begin(), m_binder.Waiting().end()));
    }

    void EndOfScans() {
        std::string why;
        if (m_scans->Ended(why)) {
            m_scansEnded = true;
            const std::string from = m_options.scanPort.empty()
                                         ? std::string("standard input")
                                         : "the scanner at " + Printable(m_options.scanPort);
            Say(WithProgramName(from + " ended" + (why.empty() ? "" : ": " + Printable(why)) +
                                "; no more serials are scanned"),
                true);
        }
    }

    // The displays that arrived take the serials waiting, in the order
    // scanned; with --require-scan one with none waits for its scan, and
    // leaves `arrived`.
    void BindSerials(std::vector<std::size_t>& arrived) {
        if (!m_scans) return;
        bool taken = false;
        std::vector<std::size_t> going;
        for (const std::size_t i : arrived) {
            Unit& u = *m_units[i];
            const std::optional<std::string> serial = m_binder.Arrived(i);
            if (!serial && m_options.requireScan) {
                m_station.Hold(i);
                m_binder.Hold(i);
                u.held = true;
                SetRow(u, "waiting for a scan");
                SayInPipe(u, "waiting for a scan");
                if (m_observer) m_observer->PortHeld(i);
                continue;
            }
            going.push_back(i);
            if (!serial) continue;
            taken = true;
            u.serial = *serial;
            u.rework = m_binder.ReworkOf(i);
            SayInPipe(u, "serial " + Printable(u.serial));
            if (m_observer) m_observer->SerialBound(i, Printable(u.serial));
        }
        arrived = going;
        if (taken && m_observer)
            m_observer->ScansWaiting(
                std::vector<std::string>(m_binder.Waiting().begin(), m_binder.Waiting().end()));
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
    const RunIdentity& m_identity;
    fw::ITextInput* m_scans;  // none: no serials are scanned
    const StationRecords* m_records;  // none: no records database
    bool m_uncheckedSaid = false;     // a serial was taken unchecked since the last answer
    ScanLines m_scanLines;
    ScanBinder m_binder;
    bool m_scansEnded = false;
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
    PortNames& m_names;               // what the user named, matched again
    std::uint64_t m_nextMatchNs = 0;
    RunLines m_lines;
    SummaryState m_summaryState;
    UnitSinks m_sinks;  // where each finished unit goes, in order
};

}  // namespace

int RunParallelDownloads(Platform& platform, const Options& options, const RunIdentity& identity,
                         fw::ITextInput* scans, DownloadLog* log, const DownloadJob& job,
                         PortNames& names, StationObserver* observer,
                         const StationRecords* records) {
    Runner runner(platform, options, identity, scans, log, job, names, observer, records);
    return runner.Run();
}

}  // namespace cli
