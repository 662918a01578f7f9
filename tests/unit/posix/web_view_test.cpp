// The live web view without sockets: what the downloads tell it and the JSON
// it makes of that, the events it lets out, and the rules of its requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/base/exit_status.h"
#include "cli/base/options.h"
#include "cli/web/station_service.h"
#include "cli/web/station_view.h"
#include "cli/web/web_request.h"
#include "tests/unit/support/cli_run_fixture.h"

namespace {

using nlohmann::json;

// Start of the view in UTC milliseconds. The tests pass their times in as offsets from it, so
// rates and ends come out the same on each run.
constexpr std::int64_t kStart = 1797349237000;  // 2026-12-15T15:40:37Z
// Nanoseconds in a millisecond: the coalescer is given nanoseconds, while the records and the view
// use milliseconds.
constexpr std::uint64_t kMsNs = 1'000'000;

// A log record that ends at endMs and began 2000 ms before, in step with its durationMs. Change
// one of the two and the record contradicts itself.
cli::DownloadRecord Record(const std::string& result, int status, std::int64_t endMs,
                           const std::string& reason = "") {
    cli::DownloadRecord r;
    r.startUtcMs = endMs - 2000;
    r.endUtcMs = endMs;
    r.port = "/dev/ttyUSB0";
    r.file = "DEMO_V1.C1F";
    r.fileSha256 = std::string(64, 'a');
    r.result = result;
    r.exitStatus = status;
    r.durationMs = 2000;
    r.reason = reason;
    // Only a completed download gets a checksum here; for other results the field stays unset and
    // must appear as null in the JSON.
    if (result == "completed") r.imageCrc32 = 0x7C5C44DB;
    return r;
}

cli::ProgressFigures Figures(bool sending, int sent, int count, std::int64_t leftMs) {
    cli::ProgressFigures f;
    f.sending = sending;
    f.linesSent = sent;
    f.lineCount = count;
    // Whole percent, rounded down; a count of 0 gives 0 instead of a division by zero.
    f.percent = count > 0 ? sent * 100 / count : 0;
    f.leftMs = leftMs;
    return f;
}

// Its hash is all 'b' while Record uses all 'a', so a test can tell the hash of the set from the
// hash in a record.
cli::SetInfo Set() {
    return {"DEMO", "DEMO_V1.C1F", std::string(64, 'b'), 323};
}

// The loop's calls become ports, totals and units in the status JSON; the
// server sees them only once it pulls.
TEST(StationView, TheLoopsCallsBecomeTheStatusJson) {
    cli::StationView view(Set(), kStart);
    view.PortAdded(0, "/dev/ttyUSB0");
    view.PortAdded(1, "/dev/ttyUSB1");
    view.PortAdded(2, "/dev/ttyUSB2");
    EXPECT_TRUE(view.StatusJson(kStart)["ports"].empty()) << "nothing before the pull";
    view.UnitStarted(0, {"usb-VK_2200_A1-if00", "A1", ""});
    view.UnitProgress(0, Figures(true, 40, 100, 5000));
    view.UnitStarted(1, {});
    view.UnitProgress(1, Figures(false, 0, 100, 9000));
    view.UnitStarted(2, {});
    view.UnitProgress(2, Figures(true, 6, 100, 9000));
    view.UnitProgress(2, Figures(false, 0, 100, -1));  // the write failed: no longer sending
    view.Pull();
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["state"], "writing") << "never back to erasing";
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["line"], 6);
    view.UnitFinished(
        2,
        Record("write failed", cli::kExitWriteFailed, kStart + 60000, "the write failed at line 7"),
        cli::kExitWriteFailed);
    ASSERT_EQ(view.Pull(), std::vector<std::uint64_t>{1});

    const json status = view.StatusJson(kStart + 120000);
    const json& ports = status["ports"];
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0]["state"], "writing");
    EXPECT_EQ(ports[0]["line"], 40);
    EXPECT_EQ(ports[0]["lines"], 100);
    EXPECT_EQ(ports[0]["left_ms"], 5000);
    EXPECT_EQ(ports[0]["by_id"], "usb-VK_2200_A1-if00");
    EXPECT_EQ(ports[0]["usb_serial"], "A1");
    EXPECT_TRUE(ports[0]["last"].is_null());
    EXPECT_EQ(ports[1]["state"], "erasing");
    EXPECT_TRUE(ports[1]["by_id"].is_null());
    EXPECT_EQ(ports[2]["state"], "failed");
    EXPECT_EQ(ports[2]["last"]["result"], "write failed");
    EXPECT_EQ(ports[2]["last"]["reason"], "the write failed at line 7");
    EXPECT_TRUE(ports[2]["last"]["image_crc32"].is_null());

    EXPECT_EQ(status["totals"]["failed"], 1);
    EXPECT_EQ(status["totals"]["yield_percent"], 0.0);
    EXPECT_EQ(status["sets"][0]["sha256"], std::string(64, 'b'));
    ASSERT_EQ(status["units"].size(), 1u);
    EXPECT_EQ(status["units"][0]["seq"], 1);
    // The unit is the log's own record.
    json logged = json::parse(cli::JsonLine(Record("write failed", cli::kExitWriteFailed,
                                                   kStart + 60000, "the write failed at line 7")));
    logged["seq"] = 1;
    EXPECT_EQ(status["units"][0], logged);

    // The failed display goes: its row keeps saying failed until the next begins.
    view.PortWaiting(2);
    view.Pull();
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["state"], "failed");
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["waiting"], true);
    view.UnitStarted(2, {});
    view.Pull();
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["state"], "erasing");
    EXPECT_EQ(view.StatusJson(kStart)["ports"][2]["waiting"], false);
}

// A record of a station that names who and what: the run's names and the
// unit's scanned serial, as the log writes them.
cli::DownloadRecord Named(const std::string& result, int status, std::int64_t endMs,
                          const std::string& serial) {
    cli::DownloadRecord r = Record(result, status, endMs);
    r.recordId = "0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b";
    r.runId = "9d1c2b3a-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
    r.station = "line-3";
    r.operatorName = "Dana";
    r.lot = "WO-4711";
    r.unitSerial = serial;
    r.release = "2027.01";
    return r;
}

// A serial needs escaping in JSON (quote, backslash) and in HTML (<, &, ').
const std::string kOddSerial = "SN<b>\"7\"&'\\x</b>";

// The scanner's calls: a serial bound shows on its port until that unit's
// download ends, then as the last unit's (the record's); a port held waits
// for a scan; the serials waiting; the last refusal, until a scan is taken.
TEST(StationView, ScansShowOnTheirPortsAndInTheStatus) {
    std::int64_t clockMs = kStart;
    cli::StationView view(Set(), kStart, [&clockMs] { return clockMs; });
    view.PortAdded(0, "/dev/ttyUSB0");
    view.PortAdded(1, "/dev/ttyUSB1");
    view.Pull();
    const auto status = [&] {
        view.Pull();
        // As a client reads it: the text, parsed again.
        return json::parse(cli::Dump(view.StatusJson(clockMs)));
    };
    json s = status();
    for (const json& p : s["ports"]) {
        EXPECT_EQ(p["held"], false);
        EXPECT_TRUE(p["unit_serial"].is_null());
        EXPECT_EQ(p["serial_bound"], false);
    }
    EXPECT_EQ(s["scans"], json({{"waiting", json::array()}, {"refused", nullptr}}));

    view.ScansWaiting({"SN-1", "SN-2"});
    view.PortHeld(1);
    s = status();
    EXPECT_EQ(s["scans"]["waiting"], json({"SN-1", "SN-2"}));
    EXPECT_EQ(s["ports"][1]["held"], true);
    EXPECT_EQ(s["ports"][1]["state"], "waiting") << "held is a flag; the state stays";
    EXPECT_EQ(s["ports"][1]["waiting"], false) << "its display is there";
    EXPECT_EQ(s["ports"][0]["held"], false);

    // The first waiting serial goes to port 0's display as it arrives.
    view.SerialBound(0, "SN-1");
    view.ScansWaiting({"SN-2"});
    view.UnitStarted(0, {});
    view.UnitProgress(0, Figures(true, 3, 10, 1000));
    s = status();
    EXPECT_EQ(s["ports"][0]["unit_serial"], "SN-1");
    EXPECT_EQ(s["ports"][0]["serial_bound"], true);
    EXPECT_EQ(s["scans"]["waiting"], json({"SN-2"}));

    // A scan for the held port: bound at once, the hold over.
    view.SerialBound(1, kOddSerial);
    s = status();
    EXPECT_EQ(s["ports"][1]["held"], false);
    EXPECT_EQ(s["ports"][1]["unit_serial"], kOddSerial);

    // The unit ends: its record's serial is the port's last unit's.
    view.UnitFinished(0, Named("completed", 0, kStart + 5000, "SN-1"), 0);
    s = status();
    EXPECT_EQ(s["ports"][0]["unit_serial"], "SN-1");
    EXPECT_EQ(s["ports"][0]["serial_bound"], false) << "the last unit's, no longer bound";
    EXPECT_EQ(s["ports"][0]["last"]["unit_serial"], "SN-1");
    EXPECT_EQ(s["units"].back()["unit_serial"], "SN-1");
    EXPECT_EQ(s["units"].back()["operator"], "Dana");
    // The next serial bound to the port comes before the last unit's.
    view.SerialBound(0, "SN-2");
    view.ScansWaiting({});
    s = status();
    EXPECT_EQ(s["ports"][0]["unit_serial"], "SN-2");
    EXPECT_EQ(s["ports"][0]["last"]["unit_serial"], "SN-1");
    // A unit ended with no serial (none scanned): none is the port's.
    view.UnitFinished(1, Record("write failed", 6, kStart + 6000), 6);
    s = status();
    EXPECT_TRUE(s["ports"][1]["unit_serial"].is_null()) << s["ports"][1];
    EXPECT_TRUE(s["ports"][1]["last"]["unit_serial"].is_null());
    // A display held there goes before a scan: the port waits for the next.
    view.PortHeld(1);
    view.PortWaiting(1);
    s = status();
    EXPECT_EQ(s["ports"][1]["held"], false);
    EXPECT_EQ(s["ports"][1]["waiting"], true);
}

// The last refused scan stays until a scan is taken: a new serial waiting,
// or one bound at once. A serial that moves from waiting to a port is no
// new scan, nor is the list told again; a serial taken again once its unit
// ended (rework) is.
TEST(StationView, ARefusedScanStaysUntilTheNextScanIsTaken) {
    std::int64_t clockMs = kStart;
    cli::StationView view(Set(), kStart, [&clockMs] { return clockMs; });
    view.PortAdded(0, "p");
    const auto refused = [&] {
        view.Pull();
        return json::parse(cli::Dump(view.StatusJson(clockMs)))["scans"]["refused"];
    };
    const json none = nullptr;
    view.ScansWaiting({"SN-1"});
    EXPECT_EQ(refused(), none);
    clockMs = kStart + 1500;
    view.ScanRefused(kOddSerial, "not printable");
    const json odd = {
        {"text", kOddSerial}, {"why", "not printable"}, {"at", "2026-12-15T15:40:38.500Z"}};
    EXPECT_EQ(refused(), odd);

    struct Step {
        std::string what;
        std::function<void()> call;
        bool clears;
    };
    const std::vector<Step> steps = {
        {"the list told again", [&] { view.ScansWaiting({"SN-1"}); }, false},
        {"a waiting serial bound", [&] { view.SerialBound(0, "SN-1"); }, false},
        {"the list without it", [&] { view.ScansWaiting({}); }, false},
        {"a port held", [&] { view.PortHeld(0); }, false},
        {"a new serial waiting", [&] { view.ScansWaiting({"SN-2"}); }, true},
        {"a new serial bound at once", [&] { view.SerialBound(0, "SN-3"); }, true},
        {"SN-1 again before its unit ended", [&] { view.SerialBound(0, "SN-1"); }, false},
        {"SN-1 again after its unit ended",
         [&] {
             view.UnitFinished(0, Named("completed", 0, kStart + 9000, "SN-1"), 0);
             view.SerialBound(0, "SN-1");
         },
         true},
    };
    for (const Step& step : steps) {
        view.ScanRefused("SN-9", "flashed already");
        ASSERT_FALSE(refused().is_null());
        step.call();
        EXPECT_EQ(refused().is_null(), step.clears) << step.what;
    }
    // Without a clock the refusal is undated.
    cli::StationView undated(Set(), kStart);
    undated.ScanRefused("x", "too long");
    undated.Pull();
    EXPECT_TRUE(undated.StatusJson(kStart)["scans"]["refused"]["at"].is_null());
}

// Units of this run and units seeded from a log carry who and what, as
// the log has it, in /api/status and /api/units alike.
TEST(StationView, UnitsNameTheirRunStationOperatorLotSerialAndRelease) {
    cli::StationView view(Set(), kStart);
    cli::DownloadRecord seeded = Named("completed", 0, kStart - 60000, kOddSerial);
    seeded.rework = true;
    cli::DownloadRecord plain = Record("completed", 0, kStart - 30000);  // none of them given
    view.SeedLog(cli::JsonLine(seeded) + cli::JsonLine(plain));
    view.PortAdded(0, "/dev/ttyUSB0");
    const cli::DownloadRecord ours = Named("completed", 0, kStart + 4000, "SN-42");
    view.UnitFinished(0, ours, 0);
    view.Pull();
    cli::WebRequest request;
    ASSERT_EQ(cli::ParseRequestHead("GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", request),
              cli::HeadState::Complete);
    const json units =
        json::parse(cli::Answer(request, "", "c", view, kStart + 5000, "").body)["units"];
    ASSERT_EQ(units.size(), 3u);
    std::uint64_t seq = 1;
    for (const auto& [unit, record] : std::vector<std::pair<json, cli::DownloadRecord>>{
             {units[0], seeded}, {units[1], plain}, {units[2], ours}}) {
        json logged = json::parse(cli::JsonLine(record));
        logged["seq"] = seq++;
        EXPECT_EQ(unit, logged);
    }
    EXPECT_EQ(units[0]["unit_serial"], kOddSerial);
    EXPECT_EQ(units[0]["rework"], true);
    EXPECT_EQ(units[0]["release"], "2027.01");
    EXPECT_EQ(units[0]["operator"], "Dana");
    EXPECT_EQ(units[0]["lot"], "WO-4711");
    EXPECT_EQ(units[0]["station"], "line-3");
    for (const char* field : {"unit_serial", "release", "operator", "lot", "station", "run_id"}) {
        EXPECT_TRUE(units[1][field].is_null()) << field;
    }
    EXPECT_EQ(units[2]["unit_serial"], "SN-42");
    EXPECT_EQ(view.StatusJson(kStart)["units"], units);
}

TEST(StationView, TotalsAndEachPortCountTheirEndsAndAFailureHoldsTheAlarm) {
    cli::StationView view(Set(), kStart);
    view.PortAdded(0, "p");
    view.PortAdded(1, "q");
    view.UnitFinished(0, Record("completed", 0, kStart + 1000), 0);
    view.UnitFinished(0, Record("completed", 0, kStart + 2000), 0);
    view.UnitFinished(0, Record("completed", 0, kStart + 3000), 0);
    view.UnitFinished(1, Record("display lost", cli::kExitDisplayLost, kStart + 4000),
                      cli::kExitDisplayLost);
    view.UnitFinished(1, Record("stopped", 130, kStart + 5000), 130);
    // Completed, but its record was lost: the display counts as completed.
    view.UnitFinished(0, Record("completed", 0, kStart + 6000), cli::kExitRecordLost);
    view.Pull();
    const json t = view.StatusJson(kStart + 30 * 60000)["totals"];
    EXPECT_EQ(t["completed"], 4);
    EXPECT_EQ(t["failed"], 1);
    EXPECT_EQ(t["stopped"], 1);
    EXPECT_EQ(t["yield_percent"], 80.0);
    const json ports = view.StatusJson(kStart)["ports"];
    EXPECT_EQ(ports[0]["last"]["result"], "record lost");
    EXPECT_EQ(ports[0]["counts"], json({{"completed", 4}, {"failed", 0}, {"stopped", 0}}));
    EXPECT_EQ(ports[1]["counts"], json({{"completed", 0}, {"failed", 1}, {"stopped", 1}}));
    EXPECT_EQ(ports[0]["alarm"], false);
    EXPECT_EQ(ports[1]["alarm"], true) << "a stop after a failure leaves the alarm";
    // The next display on that port starts: still red until one completes.
    view.UnitStarted(1, {});
    view.UnitProgress(1, Figures(true, 5, 10, 1000));
    view.Pull();
    EXPECT_EQ(view.StatusJson(kStart)["ports"][1]["alarm"], true);
    EXPECT_EQ(view.StatusJson(kStart)["ports"][1]["last"]["result"], "stopped")
        << "the last result stays on the card while the next one runs";
    view.UnitFinished(1, Record("completed", 0, kStart + 9000), 0);
    view.Pull();
    EXPECT_EQ(view.StatusJson(kStart)["ports"][1]["alarm"], false);
    EXPECT_EQ(view.StatusJson(kStart)["ports"][1]["counts"]["completed"], 1);
}

// The rate is counted over the last hour once the run has lasted one;
// before, the count and the time it covers, never a guess from a few minutes.
TEST(StationView, TheRateIsTheLastHoursCount) {
    struct Case {
        std::int64_t nowMs;  // after the start
        json perHour;
        int windowCompleted;
        std::int64_t windowMs;
    };
    // Completed displays end at 1, 2 and 50 minutes and at 1 h 30; one failure at 55.
    cli::StationView view(Set(), kStart);
    view.PortAdded(0, "p");
    const std::int64_t ends[] = {1, 2, 50, 55, 90};
    std::size_t told = 0;
    const Case cases[] = {
        {40000, nullptr, 0, 40000},
        {30 * 60000, nullptr, 2, 30 * 60000},
        {60 * 60000, 3, 3, 3600000},
        {61 * 60000 + 30000, 2, 2, 3600000},  // the first minute's end left the hour
        {95 * 60000, 2, 2, 3600000},          // 50 and 90
        {200 * 60000, 0, 0, 3600000},
    };
    for (const Case& c : cases) {
        for (; told < std::size(ends) && ends[told] * 60000 <= c.nowMs; ++told) {
            if (ends[told] == 55)
                view.UnitFinished(0, Record("write failed", 6, kStart + 55 * 60000), 6);
            else
                view.UnitFinished(0, Record("completed", 0, kStart + ends[told] * 60000), 0);
        }
        view.Pull();
        const json t = view.TotalsNow(kStart + c.nowMs);
        EXPECT_EQ(t["per_hour"], c.perHour) << c.nowMs;
        EXPECT_EQ(t["window"]["completed"], c.windowCompleted) << c.nowMs;
        EXPECT_EQ(t["window"]["ms"], c.windowMs) << c.nowMs;
    }
    EXPECT_EQ(view.TotalsNow(kStart)["completed"], 4) << "the totals are the whole shift's";
}

// The station's clock as the page shows it: the local offset and zone at
// that time (summer time included), and the host.
TEST(StationView, ThePlaceGivesTheLocalZoneAndTheHost) {
#ifdef _WIN32
    GTEST_SKIP() << "the zone is the system's setting on Windows, not a TZ rule";
#else
    const char* old = std::getenv("TZ");
    const std::string kept = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const cli::StationPlace winter = cli::LocalPlace("line-3", kStart);
    const cli::StationPlace summer = cli::LocalPlace("line-3", kStart - 150LL * 86400000);
    setenv("TZ", "EST5EDT", 1);
    tzset();
    const cli::StationPlace west = cli::LocalPlace("line-3", kStart);
    if (old)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(winter.utcOffsetMin, 60);
    EXPECT_EQ(winter.zone, "CET");
    EXPECT_EQ(summer.utcOffsetMin, 120);
    EXPECT_EQ(summer.zone, "CEST");
    EXPECT_EQ(west.utcOffsetMin, -300);
    EXPECT_EQ(west.zone, "EST");
    EXPECT_EQ(cli::PlaceJson(winter),
              json({{"host", "line-3"}, {"utc_offset_min", 60}, {"zone", "CET"}}));
#endif
}

// The run's end reaches the stream: a service whose station ends right after
// its last unit has sent that unit, the final totals and the end before its
// server stops.
TEST(StationService, TheRunsEndIsSentBeforeTheServerStops) {
    struct Listener : fw::IWebListener {
        explicit Listener(std::string& sent) : sent(sent) {}
        ~Listener() override {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        int Port() const override { return 1; }
        void Serve(fw::IWebService& service) override {
            // As the platform's server does: a look now and then, on its own thread.
            thread = std::thread([this, &service] {
                std::uint64_t now = 0;
                while (!stop) {
                    now += 100 * kMsNs;
                    const std::string text = service.Publish(now);
                    const std::lock_guard<std::mutex> lock(mutex);
                    sent += text;
                    std::this_thread::yield();
                }
            });
        }
        std::string& sent;
        std::mutex mutex;
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    std::string sent;
    std::string why;
    cli::ServeSettings settings;
    settings.address = "0";
    settings.host = "line-3";
    std::int64_t clockMs = kStart;
    std::unique_ptr<cli::ServedStation> station = cli::ServeStation(
        settings, [&clockMs] { return clockMs; },
        [&sent](const std::string&, bool, int, bool&, std::string&) {
            return std::make_unique<Listener>(sent);
        },
        why);
    ASSERT_NE(station, nullptr) << why;
    station->Begin(Set());
    station->PortAdded(0, "/dev/ttyUSB0");
    station->UnitStarted(0, {});
    station->UnitProgress(0, Figures(true, 6, 10, 1000));
    station->UnitFinished(0, Record("completed", 0, kStart + 4000), 0);
    station.reset();  // the run is over at once: no time for a look in between
    const std::size_t unit = sent.find("event: unit\n");
    const std::size_t end = sent.find("event: end\n");
    ASSERT_NE(unit, std::string::npos) << sent;
    ASSERT_NE(end, std::string::npos) << sent;
    EXPECT_LT(unit, end);
    EXPECT_NE(sent.find("\"state\":\"completed\""), std::string::npos) << sent;
    const std::size_t data = sent.find("data: ", end) + 6;
    const json last = json::parse(sent.substr(data, sent.find('\n', data) - data));
    EXPECT_EQ(last["ended"], "2026-12-15T15:40:37.000Z");
    EXPECT_EQ(last["totals"]["completed"], 1);
    EXPECT_EQ(last["ports"][0]["state"], "completed");
    EXPECT_EQ(last["station"]["host"], "line-3");
    EXPECT_EQ(sent.find("event:", end + 1), std::string::npos) << "the end is the last event";
}

// The log at the start: its last records, junk passed over; new units follow
// them in number; `since` by number or by time.
TEST(StationView, TheLogSeedsTheUnitsAndSinceSelectsThem) {
    cli::StationView view(Set(), kStart);
    std::string log;
    // Record i ends i seconds after kStart and gets number i + 1, so unit 1001 ends at second
    // 1000. The times in the table below rest on this.
    for (int i = 0; i < 1005; ++i) log += cli::JsonLine(Record("completed", 0, kStart + i * 1000));
    log += "not json\n[1,2]\n{\"cut\":";  // a torn last line, and lines no record
    view.SeedLog(log);
    // Numbered 1006, after the 1005 records of the log; the three junk lines use up no numbers. It
    // ends at second 2000, later than the times asked for below.
    view.UnitFinished(0, Record("completed", 0, kStart + 2000000), 0);
    view.Pull();
    ASSERT_EQ(view.Units().size(), cli::StationView::kKeptUnits);
    // With 1006 units and room for 1000 the oldest six go, and the rest keep their numbers.
    EXPECT_EQ(view.Units().front()["seq"], 7);
    EXPECT_EQ(view.Units().back()["seq"], 1006);
    EXPECT_EQ(view.StatusJson(kStart)["units"].size(), cli::StationView::kShownUnits);

    struct Case {
        std::string since;
        std::size_t count;
        std::uint64_t firstSeq;
    };
    // Both kinds of since leave out the point they name. "1000" gives 1001 to 1006, six units.
    // 15:57:20 is second 1003, when unit 1004 ends, so 1005 and 1006 remain. 15:57:16.5 and the ms
    // form are both second 999.5, just before unit 1001 ends. An empty text asks for all that are
    // kept.
    for (const Case& c : std::vector<Case>{
             {"1000", 6, 1001},
             {"1006", 0, 0},
             {"2026-12-15T15:57:20Z", 2, 1005},  // kStart + 1003 s: unit 1004's end
             {"2026-12-15T15:57:16.5Z", 6, 1001},
             {"1797350236500ms", 6, 1001},
             {"", 1000, 7},
         }) {
        cli::UnitsQuery query;
        ASSERT_TRUE(cli::ParseSince(c.since, query)) << c.since;
        const json units = view.UnitsJson(query)["units"];
        EXPECT_EQ(units.size(), c.count) << c.since;
        if (c.count > 0) {
            EXPECT_EQ(units[0]["seq"], c.firstSeq) << c.since;
        }
    }
    // A date needs its time and its Z, and "ms" needs a number. The last text would fit a 64-bit
    // integer and is refused all the same.
    for (const std::string bad : {"-1", "abc", "12x", "2026-12-15", "2026-13-15T00:00:00Z",
                                  "2026-12-15T15:57:20", "ms", "99999999999999999"}) {
        cli::UnitsQuery query;
        EXPECT_FALSE(cli::ParseSince(bad, query)) << bad;
    }
}

// The log seeds the view only with records of the program's own shape: a
// line nested deep, or of another shape, is passed over and the status
// (copied and written out on the server's thread) holds the records alone.
TEST(StationView, TheLogSeedsOnlyRecordsOfTheProgramsOwnShape) {
    std::string good = cli::JsonLine(Record("failed", 3, kStart, "no answer"));
    good.pop_back();  // the line feed
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string line = good;
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    const std::string end = "\"end\":\"2026-12-15T15:40:37.000Z\"";
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    const std::string nestedWithinBound = std::string(4000, '[') + std::string(4000, ']');
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(100000, '}');

    struct Case {
        std::string line;
        bool taken;
    };
    const std::vector<Case> cases = {
        {good, true},
        {with("\"force\":false", "\"force\":true"), true},
        {with("\"unit\":null", "\"unit\":7"), true},
        {with("\"unit_serial\":null", "\"unit_serial\":\"SN<1>&\\\"\""), true},
        {with("\"rework\":false", "\"rework\":true"), true},
        {with("\"operator\":null", "\"operator\":\"Dana\""), true},
        {with("\"unit_serial\":null", "\"unit_serial\":5"), false},
        {with("\"rework\":false", "\"rework\":\"yes\""), false},
        {with("\"release\":null", "\"release\":[]"), false},
        {with(end, "\"end\":5"), false},
        {with(end, "\"end\":\"2026-12-15T15:40:37Z\""), false},  // not the log's form
        {with(end, "\"end\":\"yesterday\""), false},
        {with("\"port\":\"/dev/ttyUSB0\"", "\"port\":[\"/dev/ttyUSB0\"]"), false},
        {with("\"port\":\"/dev/ttyUSB0\",", ""), false},  // a field always there
        {with("\"force\":false", "\"force\":false,\"extra\":1"), false},
        {with("\"force\":false", "\"force\":false,\"force\":true"), false},
        {with("\"force\":false", "\"force\":" + nested), false},
        {with("\"force\":false", "\"force\":" + deepObject), false},
        {with("\"force\":false", "\"force\":" + nestedWithinBound), false},
        {with("\"duration_ms\":2000", "\"duration_ms\":2000.5"), false},
        {with("\"file_bytes\":0", "\"file_bytes\":-1"), false},
        {with("\"exit_status\":3", "\"exit_status\":\"3\""), false},
        {with("\"unit\":null", "\"unit\":{}"), false},
        {with("\"reason\":\"no answer\"", "\"reason\":null"), false},
        {with("\"reason\":\"no answer\"",
              "\"reason\":\"" + std::string(cli::kMaxLogLine, 'x') + "\""),
         false},
        {good + " trailing", false},
        {nested, false},
        {deepObject, false},
        {"{}", false},
        {"5", false},
    };
    std::string log;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each line's own port, to tell which were taken.
        const std::string port = "\"port\":\"/dev/ttyUSB0\"";
        std::string line = cases[i].line;
        if (const std::size_t at = line.find(port); at != std::string::npos)
            line.replace(at, port.size(), "\"port\":\"case" + std::to_string(i) + "\"");
        json record;
        EXPECT_EQ(cli::ReadLogRecord(line, record), cases[i].taken) << "case " << i;
        log += line + "\n";
    }
    cli::StationView view(Set(), kStart);
    view.SeedLog(log);
    const json status = json::parse(cli::Dump(view.StatusJson(kStart)));
    std::vector<std::string> taken;
    for (const json& unit : status["units"]) taken.push_back(unit["port"]);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].taken) expected.push_back("case" + std::to_string(i));
    EXPECT_EQ(taken, expected);
    for (const json& unit : status["units"])
        for (const auto& [name, value] : unit.items()) {
            EXPECT_TRUE(value.is_primitive()) << name;
        }
}

// A port's progress goes out at most once per interval, the last figures
// winning; a change of its state goes at once.
TEST(EventCoalescer, ProgressIsThinnedAndStatesGoAtOnce) {
    cli::EventCoalescer coalescer(100 * kMsNs);
    std::vector<cli::PortView> ports(2);
    auto change = [&](std::size_t row, const std::string& state, int line) {
        ports[row].state = state;
        ports[row].line = line;
        ++ports[row].version;
    };
    EXPECT_EQ(coalescer.Due(ports, 0), (std::vector<std::size_t>{0, 1})) << "the first look";
    EXPECT_EQ(coalescer.Due(ports, 1 * kMsNs), std::vector<std::size_t>{}) << "nothing new";
    change(0, "writing", 1);
    EXPECT_EQ(coalescer.Due(ports, 10 * kMsNs), std::vector<std::size_t>{0});
    for (int line = 2; line <= 30; ++line) change(0, "writing", line);
    EXPECT_EQ(coalescer.Due(ports, 50 * kMsNs), std::vector<std::size_t>{});
    EXPECT_EQ(coalescer.NextDueNs(), 110 * kMsNs);
    change(1, "erasing", 0);
    EXPECT_EQ(coalescer.Due(ports, 60 * kMsNs), std::vector<std::size_t>{1}) << "a new state";
    EXPECT_EQ(coalescer.Due(ports, 110 * kMsNs), std::vector<std::size_t>{0});
    EXPECT_FALSE(coalescer.NextDueNs());
    change(0, "completed", 30);
    EXPECT_EQ(coalescer.Due(ports, 111 * kMsNs), std::vector<std::size_t>{0});
    // A serial bound and a hold are news too: at once, however recent the last event.
    ports[0].serial = "SN-1";
    change(0, "completed", 30);
    EXPECT_EQ(coalescer.Due(ports, 112 * kMsNs), std::vector<std::size_t>{0}) << "a serial";
    ports[0].held = true;
    change(0, "completed", 30);
    EXPECT_EQ(coalescer.Due(ports, 113 * kMsNs), std::vector<std::size_t>{0}) << "a hold";
    ports[0].held = false;
    ports[0].serial.clear();
    change(0, "erasing", 0);
    EXPECT_EQ(coalescer.Due(ports, 114 * kMsNs), std::vector<std::size_t>{0});

    // A second of a port writing a line every millisecond: ten events or so.
    int sent = 0;
    for (std::uint64_t ms = 200; ms < 1200; ++ms) {
        change(1, "writing", static_cast<int>(ms));
        sent += static_cast<int>(coalescer.Due(ports, ms * kMsNs).size());
    }
    EXPECT_GE(sent, 10);
    EXPECT_LE(sent, 11);
}

TEST(ServeAddress, LoopbackUnlessToldAndNumbersOnly) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
        bool loopback;
        bool v6;
    };
    for (const Case& c : std::vector<Case>{
             {"8080", true, "127.0.0.1", 8080, true, false},
             {"0", true, "127.0.0.1", 0, true, false},
             {"0.0.0.0:8080", true, "0.0.0.0", 8080, false, false},
             {"127.1.2.3:80", true, "127.1.2.3", 80, true, false},
             {"192.168.1.20:8080", true, "192.168.1.20", 8080, false, false},
             {"[::1]:8080", true, "::1", 8080, true, true},
             {"[::]:8080", true, "::", 8080, false, true},
             {"localhost:8080", false, "", 0, false, false},
             {"65536", false, "", 0, false, false},
             {"", false, "", 0, false, false},
             {"1.2.3:80", false, "", 0, false, false},
             {"256.0.0.1:80", false, "", 0, false, false},
             {"::1:8080", false, "", 0, false, false},
             {"[::1]8080", false, "", 0, false, false},
             {"[zz]:80", false, "", 0, false, false},
         }) {
        cli::ServeAddress address;
        std::string why;
        ASSERT_EQ(cli::ParseServeAddress(c.text, address, why), c.ok) << c.text;
        // A refusal must give a reason; the address is not looked at then, so those rows hold mere
        // fillers.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.loopback, c.loopback) << c.text;
        EXPECT_EQ(address.v6, c.v6) << c.text;
    }
}

TEST(WebRequest, HeadsWithinTheirBoundsAndNothingElse) {
    const std::string big(cli::kMaxRequestHead, 'a');
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i <= cli::kMaxHeaderLines; ++i) manyHeaders += "X: y\r\n";
    struct Case {
        std::string text;
        cli::HeadState state;
    };
    for (const Case& c : std::vector<Case>{
             {"GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", cli::HeadState::Complete},
             {"GET / HTTP/1.0\n\n", cli::HeadState::Complete},
             {"GET / HTTP/1.1\r\nHost: x\r\n", cli::HeadState::Incomplete},
             {"GET / HTTP/1.1\r\nX: " + big, cli::HeadState::Bad},  // no end within the bound
             {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", cli::HeadState::Bad},
             {manyHeaders + "\r\n", cli::HeadState::Bad},
             {std::string("\x16\x03\x01\x02\x00\x01\xfc\r\n\r\n", 11), cli::HeadState::Bad},
             {std::string("\x16\x03\x01\x02\x00\x01\xfc", 7), cli::HeadState::Bad},  // at once
             {"GET /\x01 HTTP/1.1\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/2.0\r\n\r\n", cli::HeadState::Bad},
             {"GET http://x/ HTTP/1.1\r\n\r\n", cli::HeadState::Bad},
             {"GET  / HTTP/1.1\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.1\r\n folded\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", cli::HeadState::Bad},
             {"G(T / HTTP/1.1\r\n\r\n", cli::HeadState::Bad},
             // One Host; none only before HTTP/1.1.
             {"GET / HTTP/1.1\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.1\r\nHost: a\r\nHOST: a\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", cli::HeadState::Bad},
             {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", cli::HeadState::Complete},
         }) {
        cli::WebRequest request;
        EXPECT_EQ(cli::ParseRequestHead(c.text, request), c.state) << json(c.text).dump();
    }
}

class WebAnswers : public ::testing::Test {
protected:
    WebAnswers() : view(Set(), kStart) {
        view.PortAdded(0, "/dev/ttyUSB0");
        view.UnitFinished(0, Record("completed", 0, kStart + 1000), 0);
        view.Pull();
    }
    // An HTTP/1.1 head that names no Host gets a loopback one.
    cli::WebAnswer Get(const std::string& head, const std::string& token = "") {
        cli::WebRequest request;
        const bool withHost = head.find("HTTP/1.0") != std::string::npos ||
                              head.find("\r\nHost: ") != std::string::npos;
        EXPECT_EQ(cli::ParseRequestHead(head + (withHost ? "" : "\r\nHost: 127.0.0.1") + "\r\n\r\n",
                                        request),
                  cli::HeadState::Complete);
        return cli::Answer(request, token, cli::TokenCookieName(8080), view, kStart + 2000,
                           "<html>page</html>");
    }
    cli::StationView view;
};

// Four fixed paths, read-only; nothing else is found, whatever it names.
TEST_F(WebAnswers, FourPathsReadOnlyAndNoFiles) {
    EXPECT_EQ(Get("GET / HTTP/1.1").body, "<html>page</html>");
    EXPECT_EQ(json::parse(Get("GET /api/status HTTP/1.1").body)["ports"][0]["state"], "completed");
    EXPECT_EQ(json::parse(Get("GET /api/units?since=0 HTTP/1.1").body)["units"].size(), 1u);
    EXPECT_EQ(Get("GET /api/units?since=yesterday HTTP/1.1").status, 400);
    const cli::WebAnswer events = Get("GET /events HTTP/1.1");
    EXPECT_TRUE(events.events);
    // rfind from position 0 can match only at the start, so this asks whether the body begins with
    // a state event: a new listener gets the whole state first.
    EXPECT_EQ(events.body.rfind("event: state\ndata: {", 0), 0u) << events.body;
    // HEAD gets the status of GET and no body.
    const cli::WebAnswer head = Get("HEAD /api/status HTTP/1.1");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // Paths are compared as they stand, neither decoded nor resolved: "/events/../api/status" is
    // not /api/status, and a slash at the end makes another path.
    for (const std::string path :
         {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.html", "/api/status/", "/api",
          "/events/../api/status", "//", "/api/units/../../x", "/favicon.ico"})
        EXPECT_EQ(Get("GET " + path + " HTTP/1.1").status, 404) << path;
    // 405 and not 404, as the path exists and only the method is refused.
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        EXPECT_EQ(Get(method + " /api/status HTTP/1.1").status, 405) << method;
}

// With a token every path wants it: as a Bearer header, the cookie, or once
// in the address (which sets the cookie). It never comes back in a body.
TEST_F(WebAnswers, ATokenIsCheckedOnEveryPath) {
    const std::string token = "s3cret;=x";
    for (const std::string path : {"/", "/api/status", "/api/units", "/events"}) {
        const cli::WebAnswer refused = Get("GET " + path + " HTTP/1.1", token);
        EXPECT_EQ(refused.status, 401) << path;
        EXPECT_EQ((refused.head + refused.body).find("s3cret"), std::string::npos);
        EXPECT_EQ(Get("GET " + path + " HTTP/1.1\r\nAuthorization: Bearer wrong", token).status,
                  401);
        EXPECT_EQ(Get("GET " + path + " HTTP/1.1\r\nAuthorization: Bearer s3cret;=", token).status,
                  401)
            << "a prefix of the token";
        EXPECT_EQ(Get("GET " + path + " HTTP/1.1\r\nAuthorization: Bearer s3cret;=x", token).status,
                  200);
        EXPECT_EQ(Get("GET " + path + " HTTP/1.1\r\nCookie: a=b; flashlyn_token_8080=s3cret%3B%3Dx",
                      token)
                      .status,
                  200);
    }
    const cli::WebAnswer first = Get("GET /?token=s3cret%3B%3Dx HTTP/1.1", token);
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.head.find("Set-Cookie: flashlyn_token_8080=s3cret%3B%3Dx; Path=/; HttpOnly; "
                              "SameSite=Strict\r\n"),
              std::string::npos)
        << first.head;
    EXPECT_EQ(first.body.find("s3cret"), std::string::npos);
    EXPECT_EQ(Get("GET /api/status?token=nope HTTP/1.1", token).status, 401);
}

// Without a token, only a loopback Host: a page elsewhere whose name leads
// here (DNS rebinding) is refused; with a token, the token decides.
TEST_F(WebAnswers, WithoutATokenOnlyALoopbackHost) {
    // The port may be missing, case does not matter, and the rest of 127.x.x.x is as good as
    // 127.0.0.1.
    for (const std::string host :
         {"127.0.0.1:8080", "127.1.2.3", "localhost:8080", "LOCALHOST", "[::1]:8080", "[::1]"})
        EXPECT_EQ(Get("GET /api/status HTTP/1.1\r\nHost: " + host).status, 200) << host;
    EXPECT_EQ(Get("GET /api/status HTTP/1.0").status, 200) << "no Host at all";
    // Near misses: a name that merely begins with a loopback address, a port that is no number, a
    // bracket left open, a dot after localhost. A check of the beginning alone would let some of
    // them in.
    for (const std::string host : {"evil.example:8080", "127.0.0.1.evil.example", "localhost:80x",
                                   "[::2]:8080", "[::1", "10.0.0.1:8080", "localhost.:8080"}) {
        EXPECT_EQ(Get("GET /api/status HTTP/1.1\r\nHost: " + host).status, 400) << host;
        EXPECT_EQ(Get("GET /events HTTP/1.1\r\nHost: " + host).status, 400) << host;
    }
    // The same kind of foreign Host passes once the right token comes with it.
    EXPECT_EQ(
        Get("GET /api/status HTTP/1.1\r\nHost: station7.example\r\nAuthorization: Bearer t", "t")
            .status,
        200);
}

// Two stations on one host: each keeps its token in a cookie named by its
// port, so the browser holds both, and neither takes the other's.
TEST_F(WebAnswers, EachPortHasItsOwnCookie) {
    EXPECT_EQ(cli::TokenCookieName(8080), "flashlyn_token_8080");
    EXPECT_EQ(cli::TokenCookieName(8081), "flashlyn_token_8081");
    const std::string token = "right-token-16ch";
    struct Case {
        std::string cookie;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {"flashlyn_token_8080=right-token-16ch", 200},
             {"flashlyn_token_8081=other-station-t; flashlyn_token_8080=right-token-16ch", 200},
             {"flashlyn_token_8081=right-token-16ch", 401},  // another port's cookie
             {"flashlyn_token=right-token-16ch", 401},       // no port: no station's
             {"flashlyn_token_80800=right-token-16ch", 401},
             {"flashlyn_token_808=right-token-16ch", 401},
         })
        EXPECT_EQ(Get("GET /api/status HTTP/1.1\r\nCookie: " + c.cookie, token).status, c.status)
            << c.cookie;
    cli::WebRequest request;
    ASSERT_EQ(
        cli::ParseRequestHead(
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: flashlyn_token_8081=x\r\n\r\n", request),
        cli::HeadState::Complete);
    EXPECT_FALSE(cli::OffersToken(request, cli::TokenCookieName(8080)))
        << "another station's cookie is no guess here";
    EXPECT_TRUE(cli::OffersToken(request, cli::TokenCookieName(8081)));
}

// HEAD is GET without the body, whatever the answer: the same status and
// Content-Length, no byte after the head.
TEST_F(WebAnswers, HeadAnswersCarryNoBody) {
    for (const auto& [target, token] : std::vector<std::pair<std::string, std::string>>{
             {"/api/status", ""},
             {"/api/units?since=0", ""},
             {"/", ""},
             {"/nowhere", ""},
             {"/favicon.ico", "t"},
             {"/api/units?since=yesterday", ""},
             {"/api/status", "t"},  // no token: 401
             {"/api/status HTTP/1.1\r\nHost: evil.example", ""},
         }) {
        const std::string line = target.find(' ') == std::string::npos ? target + " HTTP/1.1" : target;
        const cli::WebAnswer get = Get("GET " + line, token);
        const cli::WebAnswer head = Get("HEAD " + line, token);
        EXPECT_EQ(head.status, get.status) << target;
        EXPECT_FALSE(get.body.empty()) << target;
        EXPECT_EQ(head.body, "") << target << " " << head.status;
        const std::string length = "Content-Length: " + std::to_string(get.body.size()) + "\r\n";
        EXPECT_NE(head.head.find(length), std::string::npos) << target << "\n" << head.head;
    }
}

TEST(WebRequest, SameTextComparesWholeTexts) {
    EXPECT_TRUE(cli::SameText("abc", "abc"));
    EXPECT_TRUE(cli::SameText("", ""));
    // Covers a difference in the last character, a prefix on either side, and an empty text. The
    // last pair differs by a zero byte, where a comparison of C strings would stop and find them
    // equal.
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"abc", "abd"}, {"abc", "ab"}, {"ab", "abc"}, {"", "a"}, {std::string("a\0", 2), "a"}})
        EXPECT_FALSE(cli::SameText(a, b)) << a << " " << b;
}

// The service as the platform's server drives it, on a listener that binds
// nothing (port 8080) and the virtual steady clock of each call.
class StationServiceTest : public ::testing::Test {
protected:
    struct Listener : fw::IWebListener {
        explicit Listener(fw::IWebService*& service) : service(service) {}
        int Port() const override { return 8080; }
        void Serve(fw::IWebService& s) override { service = &s; }
        fw::IWebService*& service;
    };
    std::unique_ptr<cli::ServedStation> Start(const std::string& address, const std::string& token,
                                              std::string& why) {
        cli::ServeSettings settings;
        settings.address = address;
        settings.token = token;
        settings.say = [this](const std::string& line) { said.push_back(line); };
        settings.identity = identity;
        auto served = cli::ServeStation(
            settings, [] { return kStart; },
            [this](const std::string&, bool, int, bool&, std::string&) {
                return std::make_unique<Listener>(service);
            },
            why);
        if (served) served->Begin(Set());
        return served;
    }
    struct Got {
        int status = 0;
        std::uint64_t holdMs = 0;
        std::string bytes;
    };
    Got Ask(const std::string& peer, std::uint64_t atMs, const std::string& header = "",
            const std::string& path = "/api/status") {
        fw::IWebService::Reply reply;
        EXPECT_TRUE(service->Answer("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
                                        "\r\n",
                                    peer,
                                    atMs * kMsNs, reply));
        return {std::stoi(reply.bytes.substr(9, 3)), reply.holdNs / kMsNs, reply.bytes};
    }
    fw::IWebService* service = nullptr;
    std::vector<std::string> said;
    cli::RunIdentity identity;
};

// The events of one look: each event's name and data, in order.
std::vector<std::pair<std::string, json>> Events(const std::string& text) {
    std::vector<std::pair<std::string, json>> out;
    std::size_t at = 0;
    while ((at = text.find("event: ", at)) != std::string::npos) {
        const std::size_t nameEnd = text.find('\n', at);
        const std::string name = text.substr(at + 7, nameEnd - at - 7);
        EXPECT_EQ(text.compare(nameEnd + 1, 6, "data: "), 0) << text;
        const std::size_t dataEnd = text.find('\n', nameEnd + 1);
        out.emplace_back(name, json::parse(text.substr(nameEnd + 7, dataEnd - nameEnd - 7)));
        EXPECT_EQ(text.compare(dataEnd, 2, "\n\n"), 0) << "one data line: " << text;
        at = dataEnd;
    }
    return out;
}

// The run's names are in the status; each scanner's call goes out in the
// next look, at once, even while the port's progress is held back: a
// serial bound or a hold as the port's event, the scans as a `scans` event.
TEST_F(StationServiceTest, TheRunsNamesAndEachScanGoOutAtOnce) {
    identity = {"9d1c2b3a-4e5f-4a6b-9c7d-8e9f0a1b2c3d", "line-3", "Dana <Ops> & \"QA\"", "", ""};
    std::string why;
    const auto served = Start("8080", "", why);
    ASSERT_TRUE(served) << why;
    const auto status = [&](std::uint64_t atMs) {
        const std::string bytes = Ask("127.0.0.1", atMs).bytes;
        return json::parse(bytes.substr(bytes.find("\r\n\r\n") + 4));
    };
    EXPECT_EQ(status(0)["run"], json({{"run_id", "9d1c2b3a-4e5f-4a6b-9c7d-8e9f0a1b2c3d"},
                                      {"station", "line-3"},
                                      {"operator", "Dana <Ops> & \"QA\""},
                                      {"lot", nullptr},
                                      {"release", nullptr}}));
    served->PortAdded(0, "/dev/ttyUSB0");
    served->PortAdded(1, "/dev/ttyUSB1");
    served->UnitStarted(0, {});
    std::uint64_t nowMs = 1000;
    service->Publish(nowMs * kMsNs);
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string event;
        std::function<bool(const json&)> shows;
    };
    const std::vector<Case> cases = {
        {"a serial waits",
         [&] {
             served->ScansWaiting({"SN-1", kOddSerial});
         },
         "scans",
         [](const json& d) {
             return d["waiting"] == json({"SN-1", kOddSerial});
         }},
        {"port 1 is held", [&] { served->PortHeld(1); }, "port",
         [](const json& d) { return d["row"] == 1 && d["held"] == true; }},
        {"a serial binds to port 0 while it writes", [&] { served->SerialBound(0, kOddSerial); },
         "port",
         [](const json& d) {
             return d["row"] == 0 && d["unit_serial"] == kOddSerial && d["serial_bound"] == true;
         }},
        {"a scan is refused", [&] { served->ScanRefused("SN-1", "flashed already"); }, "scans",
         [](const json& d) {
             return d["refused"] == json({{"text", "SN-1"},
                                          {"why", "flashed already"},
                                          {"at", "2026-12-15T15:40:37.000Z"}});
         }},
    };
    for (const Case& c : cases) {
        // Progress just sent on port 0: its next figures wait for the interval.
        served->UnitProgress(0, Figures(true, static_cast<int>(nowMs), 100000, 1000));
        service->Publish(nowMs * kMsNs);
        nowMs += 1;
        served->UnitProgress(0, Figures(true, static_cast<int>(nowMs), 100000, 1000));
        c.call();
        const auto events = Events(service->Publish(nowMs * kMsNs));
        bool seen = false;
        for (const auto& [name, data] : events)
            if (name == c.event && c.shows(data)) seen = true;
        EXPECT_TRUE(seen) << c.what << ": " << json(events).dump();
        for (const auto& [name, data] : events) {
            EXPECT_TRUE(name == c.event) << c.what << ": nothing else goes out, not " << name;
        }
        nowMs += 200;
    }
    // Nothing new, nothing sent; the state a client gets holds it all.
    service->Publish(nowMs * kMsNs);
    EXPECT_TRUE(Events(service->Publish((nowMs + 1) * kMsNs)).empty());
    const json now = status(nowMs);
    EXPECT_EQ(now["scans"]["waiting"], json({"SN-1", kOddSerial}));
    EXPECT_EQ(now["scans"]["refused"]["text"], "SN-1");
    EXPECT_EQ(now["ports"][1]["held"], true);
    EXPECT_EQ(now["ports"][0]["unit_serial"], kOddSerial);
}

// A token that can be guessed is refused at the start, with why and how to
// make one; the rule for an address beyond loopback is unchanged.
TEST_F(StationServiceTest, AShortTokenIsRefusedWithTheReason) {
    struct Case {
        std::string address, token, why;
    };
    const std::string make = " or more, or it can be guessed: make one with 'openssl rand -hex 16'";
    for (const Case& c : std::vector<Case>{
             {"0.0.0.0:8080", "1", "the token has 1 character; it needs 16" + make},
             {"0.0.0.0:8080", std::string(15, 'x'),
              "the token has 15 characters; it needs 16" + make},
             {"8080", "abc", "the token has 3 characters; it needs 16" + make},
             {"0.0.0.0:8080", std::string(16, 'x'), ""},
             {"8080", "", ""},
             {"0.0.0.0:8080", "",
              "--serve 0.0.0.0:8080 is reachable from other machines: give a token with "
              "--serve-token or FLASHLYN_SERVE_TOKEN (only 127.0.0.1 or [::1] go without one)"},
         }) {
        std::string why;
        const bool served = Start(c.address, c.token, why) != nullptr;
        EXPECT_EQ(served, c.why.empty()) << c.token;
        EXPECT_EQ(why, c.why) << c.token;
    }
}

// Wrong tokens from one peer: each answer held twice as long as the one
// before, meanwhile 429 to that peer whatever it offers (and only to it),
// then 429 for a minute at a time; a right token forgets them. The operator
// hears of the first at once, then at most once a minute with a count.
TEST_F(StationServiceTest, GuessesAreSlowedThenRefusedAndSaidOnceAMinute) {
    std::string why;
    const auto served = Start("0.0.0.0:8080", "right-token-0123", why);
    ASSERT_TRUE(served) << why;
    const std::string wrong = "Authorization: Bearer wrong-token-0123\r\n";
    const std::string right = "Authorization: Bearer right-token-0123\r\n";
    const std::string a = "192.0.2.7", b = "192.0.2.8";

    EXPECT_EQ(Ask(a, 1000).status, 401);
    EXPECT_EQ(Ask(a, 1000).holdMs, 0u) << "no token offered is no guess";
    std::uint64_t t = 1000;
    for (const std::uint64_t hold : {200u, 400u, 800u, 1600u, 3200u}) {
        const Got got = Ask(a, t, wrong);
        EXPECT_EQ(got.status, 401);
        EXPECT_EQ(got.holdMs, hold);
        const Got meanwhile = Ask(a, t + hold - 1, right);
        EXPECT_EQ(meanwhile.status, 429) << "not checked while held";
        EXPECT_NE(meanwhile.bytes.find("\r\nRetry-After: 1\r\n"), std::string::npos)
            << meanwhile.bytes;
        EXPECT_EQ(Ask(b, t + 1, right).status, 200) << "another peer is not slowed";
        t += hold;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0],
              "flashlyn-cli: the live view refused 1 wrong token (from 192.0.2.7); guesses are "
              "slowed, then refused\n");

    const Got locked = Ask(a, t, wrong);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.holdMs, 0u);
    EXPECT_NE(locked.bytes.find("\r\nRetry-After: 60\r\n"), std::string::npos) << locked.bytes;
    EXPECT_EQ(Ask(b, t + 1, wrong).holdMs, 200u) << "each peer counts its own";

    // A minute after the first line: one line for all since, with the peers.
    service->Publish((1000 + 59999) * kMsNs);
    EXPECT_EQ(said.size(), 1u);
    service->Publish((1000 + 60000) * kMsNs);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1],
              "flashlyn-cli: the live view refused 11 more wrong tokens (from 192.0.2.7, "
              "192.0.2.8); guesses are slowed, then refused\n");
    EXPECT_EQ(Ask(a, t + 59999, right).status, 429) << "locked for the whole minute";
    service->Publish((1000 + 60000 + 59999) * kMsNs);
    EXPECT_EQ(said.size(), 2u);
    service->Publish((1000 + 120000) * kMsNs);
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[2].find("refused 1 more wrong token (from 192.0.2.7)"), 28u) << said[2];
    service->Publish((1000 + 300000) * kMsNs);
    EXPECT_EQ(said.size(), 3u) << "nothing new, nothing said";

    EXPECT_EQ(Ask(a, t + 60000, right).status, 200);
    EXPECT_EQ(Ask(a, t + 60000, wrong).holdMs, 200u) << "a right token forgot the wrong ones";
    // A path not found answers before the token is looked at: a wrong token
    // there counts all the same, and never wipes the count.
    const Got notFound = Ask(a, t + 60200, wrong, "/nowhere");
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.holdMs, 400u);
    EXPECT_EQ(Ask(a, t + 60600, wrong).holdMs, 800u);
}

TEST(ServeOptions, TheServeOptionsAreTakenWhole) {
    cli::ParseResult r =
        cli::ParseOptions({"--serve", "0.0.0.0:8080", "--serve-token=t", "--wait"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.serve, "0.0.0.0:8080");
    EXPECT_EQ(r.options.serveToken, "t");
    // --se begins --set, --serve and --serve-token alike, but is taken as --set instead of being
    // refused as ambiguous.
    r = cli::ParseOptions({"--se", "usa"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.set, "usa") << "--se still stands for --set";
    EXPECT_EQ(cli::ParseOptions({"--serve-token", "t"}).error,
              "option '--serve-token' goes with '--serve'");
    EXPECT_EQ(cli::ParseOptions({"--list", "--serve", "1"}).error,
              "option '--serve' cannot go with '--list'");
}

// The whole run feeds the view: each port and its download, in order, the
// set in use, and the units as the log keeps them.
class WebRun : public cli_test::CliRun {
protected:
    // Takes the server's place in a run: notes the calls in heard, for their order, and passes
    // them to a real StationView, for the result.
    struct Served : cli::ServedStation {
        explicit Served(WebRun& run) : run(run) {}
        std::string Url() const override { return "http://127.0.0.1:1/"; }
        // Has to come before the other calls, which use the view made here. A second run in one
        // test replaces the view of the first.
        void Begin(const cli::SetInfo& set) override {
            run.view = std::make_unique<cli::StationView>(set, kStart);
        }
        void PortAdded(std::size_t row, const std::string& label) override {
            Say(row, "added");
            run.view->PortAdded(row, label);
        }
        void PortWaiting(std::size_t row) override {
            Say(row, "waiting");
            run.view->PortWaiting(row);
        }
        void UnitStarted(std::size_t row, const fw::PortStableNames& names) override {
            Say(row, "started");
            run.view->UnitStarted(row, names);
        }
        void UnitProgress(std::size_t row, const cli::ProgressFigures& f) override {
            // Progress is noted just when the last line is out; noting each call would tie the
            // expected list to how often the run reports.
            if (f.sending && f.linesSent == f.lineCount) Say(row, "all lines");
            run.view->UnitProgress(row, f);
        }
        void UnitFinished(std::size_t row, const cli::DownloadRecord& r, int status) override {
            Say(row, "finished " + r.result + " " + std::to_string(status));
            run.view->UnitFinished(row, r, status);
        }
        void Say(std::size_t row, const std::string& what) {
            run.heard.push_back(std::to_string(row) + " " + what);
        }
        WebRun& run;
    };

    WebRun() {
        files.Write("USA_V1.C1F", support::kAddressRecord + Lines(12));
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        // The functions below look at envToken and refuse when they are called, so a test can set
        // them after the fixture is built.
        configure = [this](cli::Platform& p) {
            p.getEnv = [this](const char* name) -> const char* {
                // Knows one variable and reports others as unset, which keeps the real environment
                // out of the tests.
                return std::string(name) == "FLASHLYN_SERVE_TOKEN" ? envToken : nullptr;
            };
            p.serve = [this](const cli::ServeSettings& settings,
                             std::string& why) -> std::unique_ptr<cli::ServedStation> {
                // Kept before the refusal, so the settings can be checked either way.
                asked = settings;
                if (refuse) {
                    why = "refused here";
                    return nullptr;
                }
                return std::make_unique<Served>(*this);
            };
        };
    }
    static std::string Lines(int n) {
        std::string text;
        for (const std::string& l : support::KeptLines(n)) text += l;
        return text;
    }
    std::vector<std::string> heard;
    cli::ServeSettings asked;
    bool refuse = false;
    const char* envToken = nullptr;
    std::unique_ptr<cli::StationView> view;  // outlives the run, for a look after it
};

TEST_F(WebRun, TheRunFeedsTheViewPortByPort) {
    // The fifth write is the second port's first line: the ports began
    // together (entry commands, then the unlock texts, the later port first).
    comm.failWriteAt = 5;
    // One port completes and one fails, and the exit status is that of the failure.
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--serve", "0"}),
              cli::kExitWriteFailed);
    // The address is printed even with -q.
    EXPECT_NE(err.find("flashlyn-cli: serving the live view at http://127.0.0.1:1/"),
              std::string::npos)
        << err;
    // The ports overlap: the second fails while the first is still sending, and the first goes on
    // to its end.
    const std::vector<std::string> want = {"0 added",
                                           "1 added",
                                           "0 started",
                                           "1 started",
                                           "1 finished write failed 6",
                                           "0 all lines",
                                           "0 finished completed 0"};
    EXPECT_EQ(heard, want);
    ASSERT_NE(view, nullptr);
    // No server runs here to pull, so the test does it before reading the JSON.
    view->Pull();
    const json status = view->StatusJson(kStart);
    EXPECT_EQ(status["sets"][0]["name"], "USA");
    EXPECT_EQ(status["sets"][0]["file"], "USA_V1.C1F");
    // Twelve, although the file also holds an address record: that one is not counted as a line.
    EXPECT_EQ(status["sets"][0]["lines"], 12);
    EXPECT_EQ(status["ports"][0]["state"], "completed");
    EXPECT_EQ(status["ports"][1]["state"], "failed");
    EXPECT_EQ(status["units"].size(), 2u);
}

// The run's names reach the view (for the page's header) and every unit of
// the run carries them, as its record in the log does.
TEST_F(WebRun, TheRunsNamesReachTheViewAndItsUnits) {
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "0", "--station", "line-3", "--operator",
                   "Dana <Ops>", "--lot", "WO-4711"}),
              cli::kExitCompleted)
        << err;
    EXPECT_EQ(asked.identity.station, "line-3");
    EXPECT_EQ(asked.identity.operatorName, "Dana <Ops>");
    EXPECT_EQ(asked.identity.lot, "WO-4711");
    EXPECT_FALSE(asked.identity.runId.empty());
    ASSERT_NE(view, nullptr);
    view->Pull();
    const json status = view->StatusJson(kStart);
    ASSERT_EQ(status["units"].size(), 1u);
    const json& unit = status["units"][0];
    EXPECT_EQ(unit["station"], "line-3");
    EXPECT_EQ(unit["operator"], "Dana <Ops>");
    EXPECT_EQ(unit["lot"], "WO-4711");
    EXPECT_EQ(unit["run_id"], asked.identity.runId);
    EXPECT_TRUE(unit["unit_serial"].is_null());
    EXPECT_EQ(unit["rework"], false);
}

// A command set named in Latin-1: the set and its units name it as the log
// does, readable with each byte that is no UTF-8 as \xNN and its bytes in
// file_name_hex; the JSON holds no replacement character in place of a byte.
TEST_F(WebRun, ANameThatIsNoUtf8IsShownReadableWithItsBytes) {
    const std::string name = "M\xdcNCHEN_V1.C1F";
    files.Write(name, support::kAddressRecord + Lines(12));
    EXPECT_EQ(Run({"-q", "-s", name, "-p", "/dev/ttyUSB0", "--serve", "0"}), cli::kExitCompleted)
        << err;
    ASSERT_NE(view, nullptr);
    view->Pull();
    const json status = view->StatusJson(kStart);
    const auto bytesOf = [](const std::string& hex) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    };
    ASSERT_EQ(status["units"].size(), 1u);
    for (const json& named : {status["sets"][0], status["units"][0]}) {
        EXPECT_EQ(named["file"], "M\\xdcNCHEN_V1.C1F") << named;
        ASSERT_TRUE(named.contains("file_name_hex")) << named;
        EXPECT_EQ(bytesOf(named["file_name_hex"].get<std::string>()), name) << named;
    }
    EXPECT_EQ(cli::Dump(status).find("\xef\xbf\xbd"), std::string::npos) << "no U+FFFD";
    // A UTF-8 name has no such field.
    Run({"-q", "-s", "USA_V1.C1F", "-p", "/dev/ttyUSB0", "--serve", "0"});
    view->Pull();
    EXPECT_FALSE(view->StatusJson(kStart)["sets"][0].contains("file_name_hex"));
    EXPECT_FALSE(view->StatusJson(kStart)["units"][0].contains("file_name_hex"));
}

// The command-set panel and the run's records name the release that lists
// the set: null without a manifest, as in the log.
TEST_F(WebRun, TheSetNamesTheReleaseThatListsIt) {
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "0"}), cli::kExitCompleted) << err;
    view->Pull();
    EXPECT_TRUE(view->StatusJson(kStart)["sets"][0]["release"].is_null());
    const std::string hash = view->StatusJson(kStart)["sets"][0]["sha256"];
    files.Write("release.json",
                "{\"release\": \"2.3\", \"sets\": [{\"file\": \"USA_V1.C1F\", "
                "\"sha256\": \"" +
                    hash + "\"}]}");
    ASSERT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "0", "--release", "release.json"}),
              cli::kExitCompleted)
        << err;
    EXPECT_EQ(asked.identity.release, "2.3");
    view->Pull();
    const json status = view->StatusJson(kStart);
    EXPECT_EQ(status["sets"][0]["release"], "2.3");
    EXPECT_EQ(status["units"].back()["release"], "2.3");
}

TEST_F(WebRun, TheTokenComesFromTheOptionOrTheEnvironmentAndARefusalEndsTheRun) {
    envToken = "from-env";
    Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "0.0.0.0:1"});
    EXPECT_EQ(asked.token, "from-env");
    EXPECT_EQ(asked.address, "0.0.0.0:1");
    EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "1", "--serve-token", "on-the-line-0123"});
    EXPECT_EQ(asked.token, "on-the-line-0123");
    EXPECT_EQ(err.find("on-the-line"), std::string::npos) << err;
    // The line is read by every user of the machine: said before it serves.
#ifdef _WIN32
    const std::string readers = "(Task Manager, wmic process)";
#else
    const std::string readers = "(ps, /proc/PID/cmdline)";
#endif
    EXPECT_EQ(err.rfind("flashlyn-cli: warning: a token given with --serve-token can be read by "
                        "every user of this machine " +
                            readers +
                            ": give it in FLASHLYN_SERVE_TOKEN instead\nflashlyn-cli: serving "
                            "the live view at ",
                        0),
              0u)
        << err;

    refuse = true;
    NewPort();
    comm.devices = {"/dev/ttyUSB0"};
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "1"}), cli::kExitUsage);
    EXPECT_EQ(err, "flashlyn-cli: refused here\n");
    EXPECT_TRUE(comm.events.empty()) << "nothing was opened";
}

// A build without the server says so and sends nothing.
TEST_F(WebRun, ABuildWithoutTheServerRefusesServe) {
    configure = nullptr;
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--serve", "8080"}), cli::kExitUsage);
    EXPECT_EQ(err,
              "flashlyn-cli: --serve is not in this build of the program: it was built without "
              "the live web view\n");
    EXPECT_TRUE(comm.events.empty());
}

// What the loop heard of the records database's server reaches the status
// after the pull, escaped; each change counts as one for its event.
TEST(StationView, TheRecordsServersNewsIsInTheStatusAfterThePull) {
    cli::StationView view(Set(), kStart);
    EXPECT_TRUE(view.StatusJson(kStart)["records_server"].is_null()) << "nothing heard";
    const std::uint64_t before = view.RecordsServerVersion();
    view.RecordsServer(false, 3, "connection refused\x1b[2J");
    EXPECT_TRUE(view.StatusJson(kStart)["records_server"].is_null()) << "before the pull";
    view.Pull();
    EXPECT_NE(view.RecordsServerVersion(), before);
    EXPECT_EQ(view.StatusJson(kStart)["records_server"],
              json({{"up", false}, {"waiting", 3}, {"why", "connection refused\\x1b[2J"}}));
    const std::uint64_t down = view.RecordsServerVersion();
    view.RecordsServer(true, 0, "");
    view.Pull();
    EXPECT_NE(view.RecordsServerVersion(), down);
    EXPECT_EQ(view.RecordsServerJson(), json({{"up", true}, {"waiting", 0}, {"why", nullptr}}));
}

}  // namespace
