/*
 * Each sink here does one job with a finished unit: log it, print its summary, print its failure,
 * tell an observer, or add it to the tally. They share the FinishedUnit, and the log and summary
 * sinks may change it through Lost. The terminal sink prints the losses gathered so far, and the
 * observer and tally pass on the status as it then stands, so those three have to run after the
 * first two. The sinks hold references, so the objects they refer to must outlive them.
 */
#include "cli/report/unit_sinks.h"

#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/report/port_listing.h"
#include "cli/term/terminal.h"
#include "link/enum_interfaces.h"

namespace cli {

// Only the result's status can get worse here. The record keeps the exit status of the download
// itself, which is why the summary of a completed unit is still printed after its log record was
// lost.
void FinishedUnit::Lost(const std::string& line) {
    losses.push_back(line);
    result.status = WorseStatus(result.status, kExitRecordLost);
}

namespace {

class Log : public UnitSink {
public:
    explicit Log(DownloadLog& log) : m_log(log) {}
    void Take(FinishedUnit& unit) override {
        std::string why;
        // A failed append does not end the handling of the unit: it becomes a loss line, which the
        // terminal sink can print later.
        if (!m_log.Append(unit.record, why))
            unit.Lost("cannot write the log '" + Printable(m_log.Path()) + "': " + Printable(why) +
                      "; the record of this download is lost");
    }

private:
    DownloadLog& m_log;
};

// With a single port, only a completion is printed, straight to the output. Otherwise each unit
// gets a line through RunLines with its origin in front, as in "unit 3 (serial A17) on
// /dev/ttyUSB0: completed ...".
class Summary : public UnitSink {
public:
    Summary(Platform& platform, const Options& options, const RunLines& lines,
            StreamColours colours, SummaryState& state)
        : m_p(platform), m_options(options), m_lines(lines), m_colours(colours), m_state(state) {}

    void Take(FinishedUnit& unit) override {
        const int status = unit.record.exitStatus;
        const std::string& summary = unit.lines.summary;
        if (unit.single) {
            // One port: the summary of a completed download alone, as the
            // dialog's messages say the rest.
            if (status == kExitCompleted)
                m_p.out(ProgramLine(m_colours.out ? ColouredResult(summary, status) : summary));
        } else {
            const UnitResult& r = unit.result;
            std::string who = r.port;
            if (m_options.wait)
                who = "unit " + std::to_string(r.unit) +
                      (r.serial.empty() ? std::string() : " (serial " + r.serial + ")") + " on " +
                      r.port;
            const bool failed = status != kExitCompleted;
            // The colour setting must follow the same flag that Say receives, or colour codes
            // allowed for one stream could reach the other.
            const bool colour = failed ? m_colours.err : m_colours.out;
            m_lines.Say(
                WithProgramName(who + ": " + (colour ? ColouredResult(summary, status) : summary)),
                failed);
        }
        if (status != kExitCompleted) return;
        // Set before the output is checked, so it records that a summary was due even if writing
        // it failed; `lossSaid` then tells that the failure already has its own line.
        m_state.summaries = true;
        std::string why;
        if (!OutputKept(m_p, false, why)) {
            unit.Lost("cannot write standard output: " + Printable(why) +
                      "; the summary line of this download is lost");
            m_state.lossSaid = true;
        }
    }

private:
    Platform& m_p;
    const Options& m_options;
    const RunLines& m_lines;
    const StreamColours m_colours;
    SummaryState& m_state;
};

class Terminal : public UnitSink {
public:
    Terminal(Platform& platform, const RunLines& lines) : m_p(platform), m_lines(lines) {}

    void Take(FinishedUnit& unit) override {
        const UnitLines& lines = unit.lines;
        // A single port needs no label, so `who` stays empty and the loss lines below can use it
        // in both cases.
        const std::string who = unit.single ? std::string() : unit.label + ": ";
        if (unit.single) {
            if (!lines.failure.empty()) m_p.err(ProgramLine(lines.failure));
            if (!lines.advice.empty()) m_p.err(ProgramLine(lines.advice));
            if (!unit.outcome.status) m_p.err(ProgramLine("the download did not start"));
        } else {
            if (!lines.failure.empty()) m_lines.Say(who + WithProgramName(lines.failure), true);
            if (!lines.advice.empty()) m_lines.Say(who + WithProgramName(lines.advice), true);
        }
        // Tests the record's status rather than the result's, so a lost log record, which may
        // worsen the latter, cannot suppress the list of ports.
        if (unit.record.exitStatus == kExitPortFailed && m_p.ports) {
            std::string list = PortListing(m_p.ports->List(kPoleDisplayInterfacePath), "  ");
            // PortListing ends its last line with a line feed, while the other texts handed to Say
            // have none.
            if (!list.empty() && list.back() == '\n') list.pop_back();
            m_lines.Say(WithProgramName("ports found:\n" + list), true);
        }
        for (const std::string& loss : unit.losses) m_lines.Say(who + WithProgramName(loss), true);
    }

private:
    Platform& m_p;
    const RunLines& m_lines;
};

class Observer : public UnitSink {
public:
    explicit Observer(StationObserver& observer) : m_observer(observer) {}
    void Take(FinishedUnit& unit) override {
        // Two statuses go out: the record holds that of the download, and the last argument is the
        // one a loss may have made worse.
        m_observer.UnitFinished(unit.result.row, unit.record, unit.result.status);
    }

private:
    StationObserver& m_observer;
};

class Tally : public UnitSink {
public:
    Tally(Platform& platform, const Options& options, const RunLines& lines,
          std::vector<UnitResult>& finished)
        : m_p(platform), m_options(options), m_lines(lines), m_finished(finished) {}

    void Take(FinishedUnit& unit) override {
        // Stored before the totals are formed, so that they include this unit. Without the wait
        // option, storing it is all that happens.
        m_finished.push_back(unit.result);
        if (!m_options.wait) return;
        // The bell is a control character, so it is sent only when the error output is a terminal
        // and would not end up in a redirected file.
        if (!m_options.noBell && m_p.errorIsTerminal &&
            ToneOfStatus(unit.result.status) == Tone::Failed)
            m_p.err("\a");
        // The totals are counted afresh from the whole list each time, so no running counters have
        // to be kept in step with it.
        m_lines.Say(WithProgramName(FormatTotals(m_finished, ColourOn(m_p, true))), true);
    }

private:
    Platform& m_p;
    const Options& m_options;
    const RunLines& m_lines;
    std::vector<UnitResult>& m_finished;
};

}  // namespace

std::unique_ptr<UnitSink> LogSink(DownloadLog& log) {
    return std::make_unique<Log>(log);
}

std::unique_ptr<UnitSink> SummarySink(Platform& platform, const Options& options,
                                      const RunLines& lines, StreamColours colours,
                                      SummaryState& state) {
    return std::make_unique<Summary>(platform, options, lines, colours, state);
}

std::unique_ptr<UnitSink> TerminalSink(Platform& platform, const RunLines& lines) {
    return std::make_unique<Terminal>(platform, lines);
}

std::unique_ptr<UnitSink> ObserverSink(StationObserver& observer) {
    return std::make_unique<Observer>(observer);
}

// `finished` is the caller's own vector and grows by one entry for each unit taken, so the caller
// can read the results once the sinks have run.
std::unique_ptr<UnitSink> TallySink(Platform& platform, const Options& options,
                                    const RunLines& lines, std::vector<UnitResult>& finished) {
    return std::make_unique<Tally>(platform, options, lines, finished);
}

}  // namespace cli
