#pragma once
// The station as the live web view shows it: every port, the run's totals,
// the last units (from the log, then this run's), the command set. The loop
// that runs the downloads feeds it as a StationObserver, each call a few
// field updates under a short lock; the server's thread pulls the changes,
// builds the JSON and decides which events go out (EventCoalescer). No
// sockets here, and the clock is the caller's.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/base/run_identity.h"
#include "cli/base/served_station.h"
#include "cli/base/station_observer.h"
#include "cli/report/download_log.h"
#include "cli/term/progress_view.h"

namespace cli {

// One port as the view shows it.
struct PortView {
    std::string name;  // printable
    std::string byId;
    std::string usbSerial;
    // waiting, erasing, writing, completed, failed, stopped
    std::string state = "waiting";
    int line = 0;
    int lines = 0;
    int percent = 0;
    std::int64_t leftMs = -1;  // -1: not known
    bool waiting = true;       // for the next display (the state is the last one's end)
    // The serial scanned for the display there or the next to come, until
    // its download ends ("": none); whether the display there waits for one.
    std::string serial;
    bool held = false;
    // The port's last unit: its result ("" before any), CRC-32, duration.
    std::string lastResult;
    std::string lastReason;
    std::optional<std::uint32_t> lastCrc;
    std::int64_t lastMs = -1;
    std::string lastSerial;  // "": none scanned
    // The port's units of this run, and whether its last end was a failure
    // not yet followed by a completed display.
    int completed = 0;
    int failed = 0;
    int stopped = 0;
    bool alarm = false;
    std::uint64_t version = 0;  // counts every change
};

struct Totals {
    int completed = 0;
    int failed = 0;
    int stopped = 0;
};

// The scans as the view shows them: those waiting for a display, in order,
// and the last refusal, until the next scan is taken.
struct ScanView {
    std::vector<std::string> waiting;
    struct Refusal {
        std::string text;
        std::string why;
        std::int64_t atUtcMs = 0;
    };
    std::optional<Refusal> refused;
    std::uint64_t version = 0;  // counts every change
};

// JSON text; a byte that is no UTF-8 becomes U+FFFD rather than an error.
std::string Dump(const nlohmann::json& value);

// What a port's state is called when a download ends with `record`, `status`.
std::string EndState(const DownloadRecord& record, int status);

nlohmann::json PortJson(const PortView& port, std::size_t row);
nlohmann::json ScansJson(const ScanView& scans);
// The run's own names (null where not given).
nlohmann::json RunJson(const RunIdentity& run);
// The yield is completed / (completed + failed), null before either. The
// rate is the displays completed in the last hour, null before the run has
// lasted one; until then `window` says how many in how long (no guess from
// the first minutes, when one display would read as hundreds an hour).
nlohmann::json TotalsJson(const Totals& totals, std::int64_t runMs, int completedLastHour);

// Where the station is: its host's name and the offset and name of its
// local time at `utcMs`, so that the page shows the station's clock.
struct StationPlace {
    std::string host;
    int utcOffsetMin = 0;
    std::string zone;
};
StationPlace LocalPlace(const std::string& host, std::int64_t utcMs);
nlohmann::json PlaceJson(const StationPlace& place);
nlohmann::json SetJson(const SetInfo& set);
// A log record as the API gives it: the log's own fields, and `seq`, its
// number in the view (from 1, in the order the view learned of them).
nlohmann::json RecordJson(const DownloadRecord& record);

// The longest log line the view takes: a record of this program's is a few
// hundred bytes, its longest texts (paths, a reason) a few KiB at most.
constexpr std::size_t kMaxLogLine = 16384;
// One line of the log as a record of this program's own shape: a flat JSON
// object of the log's known fields, each of its type, within kMaxLogLine;
// `start`, `end`, `port` and `result` always there, the times in the log's
// one form. False for anything else: a nested value, an unknown or repeated
// field, a wrong type. Reads without recursion, whatever the nesting.
bool ReadLogRecord(const std::string& line, nlohmann::json& record);

// GET /api/units?since=...: `since` is a unit's `seq` (the records after it)
// or a UTC time, as ISO 8601 (2026-12-16T13:00:00Z, fractions allowed) or as
// milliseconds since 1970 with a trailing "ms" (the records that ended after it).
struct UnitsQuery {
    std::uint64_t afterSeq = 0;
    std::optional<std::int64_t> afterUtcMs;
    std::size_t limit = 1000;
};
// False when `since` is neither.
bool ParseSince(const std::string& since, UnitsQuery& query);

class StationView : public StationObserver {
public:
    // How many log records the view keeps (the oldest go first), and how
    // many of the last the page and the status show.
    static constexpr std::size_t kKeptUnits = 1000;
    static constexpr std::size_t kShownUnits = 50;

    // `wallClockMs` dates the refused scans; none: they go undated (null).
    StationView(SetInfo set, std::int64_t startUtcMs,
                std::function<std::int64_t()> wallClockMs = {});

    // The log as it was at the start (JSON Lines): its last records become
    // the first units. Lines that are no record (ReadLogRecord) are passed over.
    void SeedLog(const std::string& text);

    // --- the loop's side: each returns at once.
    void PortAdded(std::size_t row, const std::string& label) override;
    void PortWaiting(std::size_t row) override;
    void UnitStarted(std::size_t row, const fw::PortStableNames& names) override;
    void UnitProgress(std::size_t row, const ProgressFigures& figures) override;
    void UnitFinished(std::size_t row, const DownloadRecord& record, int status) override;
    void SerialBound(std::size_t row, const std::string& serial) override;
    void PortHeld(std::size_t row) override;
    void ScansWaiting(const std::vector<std::string>& serials) override;
    void ScanRefused(const std::string& text, const std::string& why) override;
    void RecordsServer(bool up, std::size_t waiting, const std::string& why) override;

    // --- the server's side: from one thread only.
    // Takes what changed since the last pull; the units that came meanwhile
    // are numbered and kept. Returns the numbers of the new units.
    std::vector<std::uint64_t> Pull();
    const std::vector<PortView>& Ports() const { return m_seen.ports; }
    const Totals& RunTotals() const { return m_seen.totals; }
    const ScanView& Scans() const { return m_seen.scans; }
    const SetInfo& Set() const { return m_set; }
    // The records database's server as last heard (null: no news, as with
    // SQLite or no --db), and how often it changed (an event each time).
    nlohmann::json RecordsServerJson() const;
    std::uint64_t RecordsServerVersion() const { return m_seen.recordsVersion; }
    const std::deque<nlohmann::json>& Units() const { return m_units; }
    std::int64_t StartUtcMs() const { return m_startUtcMs; }
    // The displays completed in the hour before `nowUtcMs`, by their ends.
    int CompletedInLastHour(std::int64_t nowUtcMs) const;
    nlohmann::json TotalsNow(std::int64_t nowUtcMs) const;
    // The host the page names in its header.
    void SetHost(std::string host) { m_host = std::move(host); }
    // Who and what the run's records name, for the page's header.
    void SetRun(RunIdentity run) { m_run = std::move(run); }
    // The run is over (`atUtcMs`): the status says so from now on.
    void Ended(std::int64_t atUtcMs) { m_endedUtcMs = atUtcMs; }

    // The whole state as /api/status and the first event give it.
    nlohmann::json StatusJson(std::int64_t nowUtcMs) const;
    // The kept records after `since` (see UnitsSince), oldest first, at most `limit`.
    nlohmann::json UnitsJson(const UnitsQuery& query) const;

private:
    struct Shared {
        std::vector<PortView> ports;
        Totals totals;
        ScanView scans;
        // The records database's server: up, waiting, why; none heard yet.
        std::optional<std::tuple<bool, std::size_t, std::string>> records;
        std::uint64_t recordsVersion = 0;
    };
    PortView& Row(std::size_t row);  // under the lock
    // A serial waiting or bound: the first time, a scan was taken and the
    // last refusal is over. Under the lock.
    void Took(const std::string& serial);

    const SetInfo m_set;
    const std::int64_t m_startUtcMs;
    const std::function<std::int64_t()> m_wallClockMs;
    std::mutex m_mutex;
    Shared m_shared;                         // under m_mutex
    std::vector<DownloadRecord> m_finished;  // under m_mutex: not pulled yet
    // Under m_mutex: the serials taken whose units have not ended (bounded),
    // to tell a new scan from one that moves from waiting to a port.
    std::deque<std::string> m_taken;
    // The server thread's own.
    Shared m_seen;
    std::deque<nlohmann::json> m_units;
    std::uint64_t m_nextSeq = 1;
    std::deque<std::int64_t> m_completedEnds;  // this run's, the last hour's at least
    std::string m_host;
    RunIdentity m_run;
    std::optional<std::int64_t> m_endedUtcMs;
};

// Which ports' events go out now: a port's change of state at once (a
// serial bound or a hold included), its progress at most once per
// `intervalNs` (the last figures win). The clock is the caller's, in nanoseconds.
class EventCoalescer {
public:
    explicit EventCoalescer(std::uint64_t intervalNs = 100'000'000) : m_intervalNs(intervalNs) {}
    // The rows to send now; their figures count as sent.
    std::vector<std::size_t> Due(const std::vector<PortView>& ports, std::uint64_t nowNs);
    // When the next row held back is due; none: nothing waits.
    std::optional<std::uint64_t> NextDueNs() const;

private:
    struct Sent {
        std::uint64_t version = 0;
        std::string state;
        std::string serial;
        bool held = false;
        std::uint64_t atNs = 0;
        bool ever = false;
        bool waiting = false;  // changed, held back
    };
    std::uint64_t m_intervalNs;
    std::vector<Sent> m_sent;
};

}  // namespace cli
