/*
 * Keeps the state of a run for the live web view and turns it into JSON. The run's calls change
 * m_shared and m_finished under m_mutex; Pull copies that state to m_seen, numbers the finished
 * units and appends them to m_units. The JSON methods read those copies without a lock, so they
 * belong on the thread that calls Pull, and SeedLog must be done before that thread starts. Old
 * log lines come back through a strict reader that refuses a whole line at its first oddity.
 * EventCoalescer then picks the rows whose news is due, using the version that Row raises.
 */
#include "cli/web/station_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>

#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "codec/crc32.h"
#include "codec/iso_time.h"

namespace cli {

namespace {

using nlohmann::json;

json OrNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// The log's fields and what each may hold.
enum class Field { Time, Text, TextOrNull, Count, Integer, IntegerOrNull, Flag };

// The complete list of keys a log line may have: RecordReader refuses the line at a key not found
// here. A field added to the log must be added here too, or lines that carry it are no longer read
// back.
const std::map<std::string, Field, std::less<>>& LogFields() {
    static const std::map<std::string, Field, std::less<>> fields = {
        {"start", Field::Time},
        {"end", Field::Time},
        {"port", Field::Text},
        {"file", Field::Text},
        {"file_name_hex", Field::Text},
        {"file_bytes", Field::Count},
        {"file_sha256", Field::Text},
        {"kept_lines", Field::Integer},
        {"bytes_written", Field::Count},
        {"image_crc32", Field::TextOrNull},
        {"duration_ms", Field::Integer},
        {"result", Field::Text},
        {"exit_status", Field::Integer},
        {"failed_line", Field::Integer},
        {"reason", Field::Text},
        {"unit", Field::IntegerOrNull},
        {"host", Field::TextOrNull},
        {"version", Field::Text},
        {"port_by_id", Field::TextOrNull},
        {"usb_serial", Field::TextOrNull},
        {"force", Field::Flag},
        {"record_id", Field::TextOrNull},
        {"run_id", Field::TextOrNull},
        {"station", Field::TextOrNull},
        {"operator", Field::TextOrNull},
        {"lot", Field::TextOrNull},
        {"unit_serial", Field::TextOrNull},
        {"rework", Field::Flag},
        {"release", Field::TextOrNull},
    };
    return fields;
}

// Takes one flat object and refuses at the first thing that is not: the
// parser's own loop runs without recursion, and a refusal ends it there.
class RecordReader : public nlohmann::json_sax<json> {
public:
    // The caller's object is filled while the parse runs, so after a refusal it can hold half a
    // record.
    explicit RecordReader(json& out) : m_out(out) {}

    bool start_object(std::size_t) override {
        // A second opening can only be a nested object, since a record is flat.
        if (m_opened) return false;
        m_opened = true;
        m_out = json::object();
        return true;
    }
    bool end_object() override { return m_opened && !m_field; }
    bool key(string_t& name) override {
        const auto known = LogFields().find(name);
        // A repeated key is refused too; otherwise the later value would silently replace the
        // first.
        if (known == LogFields().end() || m_out.contains(name)) return false;
        m_key = name;
        // Until Take clears it, m_field says which kind of value must come next.
        m_field = known->second;
        return true;
    }
    bool null() override {
        return Take(nullptr, m_field == Field::TextOrNull || m_field == Field::IntegerOrNull);
    }
    bool boolean(bool value) override { return Take(value, m_field == Field::Flag); }
    bool number_integer(number_integer_t value) override {
        return Take(value, m_field == Field::Integer || m_field == Field::IntegerOrNull);
    }
    // The parser reports integers without a minus sign here and negative ones to number_integer.
    // So a Count can't be negative, while an Integer may arrive by either way.
    bool number_unsigned(number_unsigned_t value) override {
        const bool integer = m_field == Field::Integer || m_field == Field::IntegerOrNull;
        // Signed fields must fit in 64 signed bits: 9223372036854775807 passes, one more is
        // refused.
        if (integer && value > static_cast<number_unsigned_t>(INT64_MAX)) return false;
        return Take(value, integer || m_field == Field::Count);
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& value) override {
        if (m_field == Field::Time) {
            std::int64_t ms = 0;
            // The log's one form, so that the times order as their texts do.
            if (!codec::ParseIsoUtc(value, ms) || codec::IsoUtc(ms) != value) return false;
        }
        return Take(value, m_field == Field::Time || m_field == Field::Text ||
                               m_field == Field::TextOrNull);
    }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    template <typename T>
    bool Take(T&& value, bool fits) {
        // No key is pending when the whole line is a bare value such as 42, so that is refused
        // here as well.
        if (!m_field || !fits) return false;
        m_out[m_key] = std::forward<T>(value);
        m_field.reset();
        return true;
    }

    json& m_out;
    bool m_opened = false;
    std::string m_key;
    std::optional<Field> m_field;  // a key read, its value not yet
};

}  // namespace

// Bytes that are no UTF-8 become the replacement character; with the default handler dump would
// throw on them. The indent of -1 keeps the text on one line, as line breaks inside strings are
// escaped.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The record's result is asked first, so a completed record stays completed whatever the status.
// Otherwise a status of 130 gives stopped and 1 gives failed.
std::string EndState(const DownloadRecord& record, int status) {
    if (record.result == "completed") return "completed";
    // Ctrl-C's status and those of the other polite ends are 128 and more.
    return status >= 128 ? "stopped" : "failed";
}

json PortJson(const PortView& p, std::size_t row) {
    json last = nullptr;
    // An empty lastResult marks a row on which no unit has ended yet; its last stays null.
    if (!p.lastResult.empty())
        last = {{"result", p.lastResult},
                {"reason", OrNull(p.lastReason)},
                {"image_crc32", p.lastCrc ? json(codec::Crc32Text(*p.lastCrc)) : json(nullptr)},
                {"duration_ms", p.lastMs},
                {"unit_serial", OrNull(p.lastSerial)}};
    // A negative leftMs means no estimate and goes out as null. unit_serial falls back to the last
    // unit's serial when none is bound, and serial_bound tells the two cases apart.
    return {{"row", row},
            {"name", p.name},
            {"by_id", OrNull(p.byId)},
            {"usb_serial", OrNull(p.usbSerial)},
            {"state", p.state},
            {"line", p.line},
            {"lines", p.lines},
            {"percent", p.percent},
            {"left_ms", p.leftMs < 0 ? json(nullptr) : json(p.leftMs)},
            {"waiting", p.waiting},
            {"held", p.held},
            {"unit_serial", OrNull(p.serial.empty() ? p.lastSerial : p.serial)},
            {"serial_bound", !p.serial.empty()},
            {"last", last},
            {"counts", {{"completed", p.completed}, {"failed", p.failed}, {"stopped", p.stopped}}},
            {"alarm", p.alarm}};
}

// A refusal stamped 0, as ScanRefused does without a clock, is sent with a null time.
json ScansJson(const ScanView& scans) {
    json refused = nullptr;
    if (scans.refused)
        refused = {{"text", scans.refused->text},
                   {"why", scans.refused->why},
                   {"at", scans.refused->atUtcMs > 0 ? json(codec::IsoUtc(scans.refused->atUtcMs))
                                                     : json(nullptr)}};
    return {{"waiting", scans.waiting}, {"refused", refused}};
}

json RunJson(const RunIdentity& run) {
    return {{"run_id", OrNull(run.runId)},
            {"station", OrNull(run.station)},
            {"operator", OrNull(run.operatorName)},
            {"lot", OrNull(run.lot)},
            {"release", OrNull(run.release)}};
}

constexpr std::int64_t kHourMs = 3600000;
// Serials taken and not yet ended, at most: far more than ever wait at a station.
constexpr std::size_t kTakenSerials = 1024;

// Stopped units count neither for nor against the yield, which is null until a unit completed or
// failed. It is rounded to one decimal: 2 completed and 1 failed give 666.7, rounded to 667, so
// 66.7 percent.
json TotalsJson(const Totals& t, std::int64_t runMs, int completedLastHour) {
    json yield = nullptr;
    if (t.completed + t.failed > 0)
        yield = std::round(1000.0 * t.completed / (t.completed + t.failed)) / 10.0;
    json perHour = nullptr;
    // A rate per hour is given only after a full hour. Before that the window tells the count and
    // the time it covers: after 20 minutes, ms is 1200000.
    if (runMs >= kHourMs) perHour = completedLastHour;
    return {{"completed", t.completed},
            {"failed", t.failed},
            {"stopped", t.stopped},
            {"yield_percent", yield},
            {"per_hour", perHour},
            {"window", {{"completed", completedLastHour}, {"ms", std::min(runMs, kHourMs)}}},
            {"run_ms", runMs}};
}

// When the system can't convert the time, the place comes back with the host alone and its other
// fields at their defaults.
StationPlace LocalPlace(const std::string& host, std::int64_t utcMs) {
    StationPlace place;
    place.host = host;
    const std::time_t at = static_cast<std::time_t>(utcMs / 1000);
    std::tm local{};
    std::tm utc{};
#ifdef _WIN32
    if (localtime_s(&local, &at) != 0 || gmtime_s(&utc, &at) != 0) return place;
#else
    if (localtime_r(&at, &local) == nullptr || gmtime_r(&at, &utc) == nullptr) return place;
#endif
    // The offset from the two broken-down times: no field of the system's own needed.
    const long days = (local.tm_year - utc.tm_year) * 366L + (local.tm_yday - utc.tm_yday);
    // Only the sign of days matters, as local time and UTC are at most one date apart. With 01:00
    // on 1 January here and 23:00 on 31 December in UTC, days is 366 - 364 = 2 (1 after a leap
    // year), the shift is 1, and the offset is 1440 - 1320 = 120 minutes.
    const long dayShift = days > 0 ? 1 : days < 0 ? -1 : 0;
    place.utcOffsetMin = static_cast<int>(dayShift * 1440 + (local.tm_hour - utc.tm_hour) * 60 +
                                          (local.tm_min - utc.tm_min));
    char zone[64] = {};
    // strftime returns 0 for an empty name or one that doesn't fit, and the zone is then left as
    // it was.
    if (std::strftime(zone, sizeof zone, "%Z", &local) > 0) place.zone = zone;
    return place;
}

json PlaceJson(const StationPlace& place) {
    return {{"host", place.host}, {"utc_offset_min", place.utcOffsetMin}, {"zone", place.zone}};
}

json SetJson(const SetInfo& set) {
    json out = {
        {"name", set.name}, {"file", set.file}, {"sha256", set.sha256}, {"lines", set.lines}};
    // As in the log: the name's bytes, only when it is no UTF-8.
    if (!set.fileNameHex.empty()) out["file_name_hex"] = set.fileNameHex;
    // The release that lists it, as the records name it: null without a manifest.
    out["release"] = set.release.empty() ? json(nullptr) : json(set.release);
    return out;
}

json RecordJson(const DownloadRecord& record) {
    // The log's own line, so the API and the log never differ.
    return json::parse(JsonLine(record));
}

// The record is null after any refusal, because the parse fills a local object that is moved out
// only once everything has passed. The length is checked before parsing, which bounds the work a
// line can cause.
bool ReadLogRecord(const std::string& line, json& record) {
    record = json();
    if (line.size() > kMaxLogLine) return false;
    json out;
    RecordReader reader(out);
    // The last argument makes the parse strict: text after the closing brace refuses the line.
    if (!json::sax_parse(line, &reader, json::input_format_t::json, true)) return false;
    for (const char* needed : {"start", "end", "port", "result"})
        if (!out.contains(needed)) return false;
    record = std::move(out);
    return true;
}

// Takes an ISO time, milliseconds with the ending ms, or a sequence number: 1500ms sets afterUtcMs
// to 1500, and 42 sets afterSeq to 42. Both limits are cleared first, so an empty text asks for
// everything and a refused one leaves no old limit behind.
bool ParseSince(const std::string& since, UnitsQuery& query) {
    query.afterSeq = 0;
    query.afterUtcMs.reset();
    if (since.empty()) return true;
    std::int64_t ms = 0;
    if (codec::ParseIsoUtc(since, ms)) {
        query.afterUtcMs = ms;
        return true;
    }
    const bool isMs = since.size() > 2 && since.compare(since.size() - 2, 2, "ms") == 0;
    const std::string digits = isMs ? since.substr(0, since.size() - 2) : since;
    // Fifteen digits stay far below the 64-bit limit, so the sum below can't overflow.
    if (digits.empty() || digits.size() > 15) return false;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (isMs)
        query.afterUtcMs = value;
    else
        query.afterSeq = static_cast<std::uint64_t>(value);
    return true;
}

StationView::StationView(SetInfo set, std::int64_t startUtcMs,
                         std::function<std::int64_t()> wallClockMs)
    : m_set(std::move(set)), m_startUtcMs(startUtcMs), m_wallClockMs(std::move(wallClockMs)) {}

// Seeded units get numbers and a place in m_units, but touch neither the totals nor
// m_completedEnds: those count this run alone. It takes no lock, so it has to run before another
// thread uses the view.
void StationView::SeedLog(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        json record;
        // A line that can't be read is passed over and uses up no number.
        if (!ReadLogRecord(line, record)) continue;
        record["seq"] = m_nextSeq++;
        m_units.push_back(std::move(record));
        // The oldest unit goes, but its number is never given again, so a client's last number
        // stays valid.
        if (m_units.size() > kKeptUnits) m_units.pop_front();
    }
}

// The caller holds m_mutex. Each call raises the row's version, which is how EventCoalescer learns
// of news, so ask for a row only in order to change it. A later call may grow the vector and move
// the rows, so don't keep the reference across one.
PortView& StationView::Row(std::size_t row) {
    if (m_shared.ports.size() <= row) m_shared.ports.resize(row + 1);
    PortView& p = m_shared.ports[row];
    ++p.version;
    return p;
}

void StationView::PortAdded(std::size_t row, const std::string& label) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Row(row).name = label;
}

void StationView::PortWaiting(std::size_t row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    PortView& p = Row(row);
    // The last display's end stays on the row until the next one begins: a
    // failed display reads as failed from across the room, gone or not.
    if (p.state == "erasing" || p.state == "writing") p.state = "waiting";
    p.waiting = true;
    p.held = false;  // the display held went: no scan awaited any more
    p.leftMs = -1;
}

// The bound serial is left alone, so one bound while the port was held survives the start. The
// line count also stays until the first progress figures bring the new one.
void StationView::UnitStarted(std::size_t row, const fw::PortStableNames& names) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    PortView& p = Row(row);
    p.byId = names.byId;
    p.usbSerial = names.usbSerial;
    p.state = "erasing";
    p.waiting = false;
    p.held = false;
    p.line = 0;
    p.percent = 0;
    p.leftMs = -1;
}

void StationView::UnitProgress(std::size_t row, const ProgressFigures& f) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The version rises even when the figures are dropped below; the row may then be sent once
    // more unchanged.
    PortView& p = Row(row);
    // The figures after the last line (the download over, its end not yet
    // told) are no erase: the row stays as it was until the end comes.
    if (!f.sending && p.state == "writing") return;
    p.state = f.sending ? "writing" : "erasing";
    p.line = f.linesSent;
    p.lines = f.lineCount;
    p.percent = f.percent;
    p.leftMs = f.leftMs;
}

void StationView::UnitFinished(std::size_t row, const DownloadRecord& record, int status) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    PortView& p = Row(row);
    p.state = EndState(record, status);
    if (p.state == "completed") {
        // The last progress figures may have come short of the end, so a completed row is filled
        // up here.
        p.line = p.lines;
        p.percent = 100;
    }
    p.leftMs = -1;
    // A record can say completed while the status says otherwise; the row then shows the status's
    // words. In all other cases the record's own result is shown.
    p.lastResult = status == kExitCompleted || record.result != "completed"
                       ? record.result
                       : ResultOfStatus(status);
    p.lastReason = record.reason;
    p.lastCrc = record.imageCrc32;
    p.lastMs = record.durationMs;
    // The record is what the log keeps: its serial, the bound one ends here.
    p.lastSerial = record.unitSerial;
    // The serial in the record and the one bound to the row may differ, so both are released. If
    // either is scanned again later, Took treats it as new.
    for (const std::string& done : {record.unitSerial, p.serial}) {
        const auto it = std::find(m_taken.begin(), m_taken.end(), done);
        if (!done.empty() && it != m_taken.end()) m_taken.erase(it);
    }
    p.serial.clear();
    p.held = false;
    (p.state == "completed" ? p.completed : p.state == "stopped" ? p.stopped : p.failed)++;
    // A stop is no fault of the display's: the alarm waits for a completed one.
    if (p.state == "completed") p.alarm = false;
    // A stop passes both tests, so an alarm already raised stays.
    if (p.state == "failed") p.alarm = true;
    (p.state == "completed" ? m_shared.totals.completed
     : p.state == "stopped" ? m_shared.totals.stopped
                            : m_shared.totals.failed)++;
    // Bounded: a server that stopped pulling cannot make the loop's memory grow.
    if (m_finished.size() >= kKeptUnits) m_finished.erase(m_finished.begin());
    // When the list was full, the unit dropped is the oldest one not yet pulled: it stays in the
    // totals but never gets a number or an event.
    m_finished.push_back(record);
}

// The caller holds m_mutex. Only a serial not yet known clears the refusal on show. ScansWaiting
// passes its whole list each time, so without the first check a serial that was already waiting
// would wipe out a refusal that came after it.
void StationView::Took(const std::string& serial) {
    if (std::find(m_taken.begin(), m_taken.end(), serial) != m_taken.end()) return;
    // The oldest serial is forgotten at the bound; should it be named again, it counts as new and
    // clears a refusal.
    if (m_taken.size() >= kTakenSerials) m_taken.pop_front();
    m_taken.push_back(serial);
    if (m_shared.scans.refused) {
        m_shared.scans.refused.reset();
        ++m_shared.scans.version;
    }
}

void StationView::SerialBound(std::size_t row, const std::string& serial) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    PortView& p = Row(row);
    p.serial = serial;
    p.held = false;
    Took(serial);
}

void StationView::PortHeld(std::size_t row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    PortView& p = Row(row);
    p.held = true;
    p.waiting = false;  // its display is there
}

void StationView::ScansWaiting(const std::vector<std::string>& serials) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_shared.scans.waiting = serials;
    // Raised even when the list is the same as before, so each call leads to an event at the next
    // look.
    ++m_shared.scans.version;
    for (const std::string& serial : serials) Took(serial);
}

void StationView::ScanRefused(const std::string& text, const std::string& why) {
    // The clock is called before the lock is taken, so a slow one can't hold up the other thread.
    const std::int64_t at = m_wallClockMs ? m_wallClockMs() : 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_shared.scans.refused = ScanView::Refusal{text, why, at};
    ++m_shared.scans.version;
}

void StationView::RecordsServer(bool up, std::size_t waiting, const std::string& why) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Only the latest news is kept: two changes between two looks are sent as one.
    m_shared.records = std::make_tuple(up, waiting, Printable(why));
    ++m_shared.recordsVersion;
}

json StationView::RecordsServerJson() const {
    // Null until the first news of the server has been pulled.
    if (!m_seen.records) return nullptr;
    const auto& [up, waiting, why] = *m_seen.records;
    return {{"up", up}, {"waiting", waiting}, {"why", why.empty() ? json(nullptr) : json(why)}};
}

// Returns the numbers of the units that ended since the last call, in the order they ended. Only
// the copy and the swap happen under the lock; building the JSON comes after, so the run's calls
// wait briefly at most.
std::vector<std::uint64_t> StationView::Pull() {
    std::vector<DownloadRecord> finished;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the same lock as the finished list, so the totals and the units are from
        // one moment.
        m_seen = m_shared;
        finished.swap(m_finished);
    }
    std::vector<std::uint64_t> added;
    for (const DownloadRecord& record : finished) {
        if (record.result == "completed") m_completedEnds.push_back(record.endUtcMs);
        json unit = RecordJson(record);
        unit["seq"] = m_nextSeq;
        added.push_back(m_nextSeq++);
        m_units.push_back(std::move(unit));
        if (m_units.size() > kKeptUnits) m_units.pop_front();
    }
    // Only the last hour's ends are ever asked for.
    while (!m_completedEnds.empty() && m_completedEnds.back() - m_completedEnds.front() > kHourMs)
        m_completedEnds.pop_front();
    return added;
}

// The ends are kept relative to the newest one, so they are compared with the present time here.
// An end exactly one hour old no longer counts: at 7200000, one at 3600000 is left out.
int StationView::CompletedInLastHour(std::int64_t nowUtcMs) const {
    int n = 0;
    for (const std::int64_t end : m_completedEnds)
        if (end > nowUtcMs - kHourMs) ++n;
    return n;
}

json StationView::TotalsNow(std::int64_t nowUtcMs) const {
    // A wall clock set back to before the start would give a negative run time; it is shown as 0.
    return TotalsJson(m_seen.totals, std::max<std::int64_t>(0, nowUtcMs - m_startUtcMs),
                      CompletedInLastHour(nowUtcMs));
}

json StationView::StatusJson(std::int64_t nowUtcMs) const {
    json ports = json::array();
    for (std::size_t i = 0; i < m_seen.ports.size(); ++i)
        ports.push_back(PortJson(m_seen.ports[i], i));
    json units = json::array();
    // The sizes are unsigned, so the subtraction is made only when more units are kept than shown;
    // otherwise it would wrap round.
    const std::size_t first = m_units.size() > kShownUnits ? m_units.size() - kShownUnits : 0;
    for (std::size_t i = first; i < m_units.size(); ++i) units.push_back(m_units[i]);
    return {{"run", RunJson(m_run)},
            {"ports", ports},
            {"scans", ScansJson(m_seen.scans)},
            {"totals", TotalsNow(nowUtcMs)},
            {"station", PlaceJson(LocalPlace(m_host, nowUtcMs))},
            {"ended", m_endedUtcMs ? json(codec::IsoUtc(*m_endedUtcMs)) : json(nullptr)},
            {"sets", json::array({SetJson(m_set)})},
            {"units", units},
            {"records_server", RecordsServerJson()},
            {"started", codec::IsoUtc(m_startUtcMs)},
            {"now", codec::IsoUtc(nowUtcMs)}};
}

// Gives the oldest matching units first, up to the limit. last_seq is the newest unit kept, not
// the last one returned: a client paging by number goes on from its last unit's seq until it
// reaches last_seq.
json StationView::UnitsJson(const UnitsQuery& query) const {
    const std::string after = query.afterUtcMs ? codec::IsoUtc(*query.afterUtcMs) : std::string();
    json units = json::array();
    for (const json& unit : m_units) {
        if (units.size() >= query.limit) break;
        if (unit.value("seq", std::uint64_t{0}) <= query.afterSeq) continue;
        // Every record's end has the one fixed form: as text, it orders as time does.
        if (query.afterUtcMs) {
            const auto end = unit.find("end");
            // A unit that ended at the very time asked for is left out, so asking again from the
            // last end seen doesn't repeat it.
            if (end == unit.end() || !end->is_string() || end->get<std::string>() <= after)
                continue;
        }
        units.push_back(unit);
    }
    const std::uint64_t last = m_units.empty() ? 0 : m_units.back().value("seq", std::uint64_t{0});
    return {{"units", units}, {"last_seq", last}};
}

// Returns the rows to send now and marks them as sent. A new row, or a change of state, serial or
// hold, goes at once; mere figures wait until m_intervalNs has passed since the row was last sent.
std::vector<std::size_t> EventCoalescer::Due(const std::vector<PortView>& ports,
                                             std::uint64_t nowNs) {
    if (m_sent.size() < ports.size()) m_sent.resize(ports.size());
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        Sent& s = m_sent[i];
        s.waiting = false;
        const PortView& p = ports[i];
        if (s.ever && s.version == p.version) continue;
        const bool newState =
            !s.ever || s.state != p.state || s.serial != p.serial || s.held != p.held;
        // If the interval were 250 ms and the row was sent at 1000 ms, new figures at 1100 ms
        // would wait and go at the first look from 1250 ms on.
        if (!newState && nowNs - s.atNs < m_intervalNs) {
            s.waiting = true;
            continue;
        }
        // The version stored is the newest, so all changes made while the row waited are covered
        // by one event.
        s = Sent{p.version, p.state, p.serial, p.held, nowNs, true, false};
        due.push_back(i);
    }
    return due;
}

// The earliest time at which a row held back by the last call of Due may go; empty when none is
// waiting.
std::optional<std::uint64_t> EventCoalescer::NextDueNs() const {
    std::optional<std::uint64_t> next;
    for (const Sent& s : m_sent)
        if (s.waiting && (!next || s.atNs + m_intervalNs < *next)) next = s.atNs + m_intervalNs;
    return next;
}

}  // namespace cli
