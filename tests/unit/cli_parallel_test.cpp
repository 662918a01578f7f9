// flashlyn-cli on several ports at once and as a station waiting for each
// next display, on the recording port and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/base/usb_id.h"
#include "cli/batch/station.h"
#include "cli/report/download_log.h"
#include "cli/report/unit_report.h"
#include "cli/term/row_board.h"
#include "codec/hex.h"
#include "codec/iso_time.h"
#include "codec/json_text.h"
#include "framework/device_watch.h"
#include "tests/fakes/memory_log_files.h"
#include "tests/unit/support/cli_run_fixture.h"
#include "tests/unit/support/command_set_folder.h"
#include "tests/unit/support/station_fixture.h"

namespace cli_test {
namespace {

using cli::Printable;
using support::DownloadBytes;
using support::KeptLines;

// The bytes each port took, from the port's record: every cycle opens,
// writes and closes one port.
std::map<std::string, std::vector<std::uint8_t>> BytesByPort(const fake::FakeComm& comm) {
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::string open;
    for (const fake::CommEvent& e : comm.events) {
        if (e.kind == fake::CommEvent::Open) open = e.name;
        if (e.kind == fake::CommEvent::Write)
            bytes[open].insert(bytes[open].end(), e.bytes.begin(), e.bytes.end());
    }
    return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each port gets the whole command set; one that another program holds fails
// alone, and the status is the worst.
TEST_F(CliParallel, EachPortGetsItsOwnDownloadAndAFailingPortEndsOnlyItsOwn) {
    comm.heldElsewhere["/dev/ttyUSB1"] = 4242;
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "-p", "/dev/ttyUSB2", "--log",
                   "log.jsonl"}),
              cli::kExitPortFailed);
    const auto bytes = BytesByPort(comm);
    EXPECT_EQ(bytes.at("/dev/ttyUSB0"), DownloadBytes(kept));
    EXPECT_EQ(bytes.at("/dev/ttyUSB2"), DownloadBytes(kept));
    EXPECT_EQ(bytes.count("/dev/ttyUSB1"), 0u);
    EXPECT_TRUE(Has(err, "/dev/ttyUSB1: " + support::MessageLine(MSG_OPEN_FAILED))) << err;
    EXPECT_TRUE(Has(err, "in use by process 4242")) << err;

    // The table: one row per port, with its result, time and CRC-32.
    const std::vector<std::string> out_lines = Lines(out);
    ASSERT_GE(out_lines.size(), 4u) << out;
    const std::vector<std::string> table(out_lines.end() - 4, out_lines.end());
    EXPECT_EQ(table[0].rfind("port ", 0), 0u) << out;
    EXPECT_TRUE(Has(table[1], "/dev/ttyUSB0  completed")) << out;
    EXPECT_TRUE(Has(table[2], "/dev/ttyUSB1  open failed")) << out;
    EXPECT_TRUE(Has(table[3], "/dev/ttyUSB2  completed")) << out;
    EXPECT_EQ(table[1].substr(table[1].size() - 8), table[3].substr(table[3].size() - 8));

    // Both downloads paced as one alone: they run side by side.
    EXPECT_LT(clock.now, 2 * (1060 + 11 * 30 + 90));

    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(Has(log[0], "\"result\":\"open failed\"")) << log[0];  // it ended first
    EXPECT_TRUE(Has(log[0], "\"reason\":\"/dev/ttyUSB1: in use by process 4242")) << log[0];
    for (const std::string& line : {log[1], log[2]}) {
        EXPECT_TRUE(Has(line, "\"result\":\"completed\",\"exit_status\":0")) << line;
        EXPECT_TRUE(Has(line, "\"kept_lines\":12")) << line;
        EXPECT_TRUE(Has(line, "\"bytes_written\":" + std::to_string(DownloadBytes(kept).size())))
            << line;
        EXPECT_FALSE(Has(line, support::AsText(support::kUnlockBytes)));
    }
}

// The times (ms) at which each port was written, from the port's record: a
// line may take more than one write.
std::map<std::string, std::vector<std::uint64_t>> WriteTimesByPort(const fake::FakeComm& comm) {
    std::map<std::string, std::vector<std::uint64_t>> times;
    std::string open;
    for (const fake::CommEvent& e : comm.events) {
        if (e.kind == fake::CommEvent::Open) open = e.name;
        if (e.kind != fake::CommEvent::Write) continue;
        std::vector<std::uint64_t>& port = times[open];
        if (port.empty() || port.back() != e.time) port.push_back(e.time);
    }
    return times;
}

// The writes of one display alone: the entry command at 0, the unlock text
// 10 ms later, the first line after the 1000 ms erase and 50 ms more, then
// 30 ms after each line and 120 ms after every eighth.
std::vector<std::uint64_t> OneAlone(std::size_t lines) {
    std::vector<std::uint64_t> times = {0, 10, 1060};
    for (std::size_t line = 1; line < lines; ++line)
        times.push_back(times.back() + (line % 8 == 0 ? 120 : 30));
    return times;
}

class CliBatch : public CliParallel {
protected:
    // `count` ports, /dev/ttyS0 on, each with a display.
    std::vector<std::string> Ports(int count) {
        std::vector<std::string> args = {"-q"};
        for (int i = 0; i < count; ++i) {
            // Built piece by piece: gcc 12 at -O3 sees a false overlap in "..." + temporary.
            std::string port = "/dev/ttyS";
            port += std::to_string(i);
            comm.devices.insert(port);
            args.push_back("-p");
            args.push_back(port);
        }
        return args;
    }
};

// A batch's entry commands all go out at once, each port's pauses are its
// own minimum, and the batch takes the time of one display alone.
TEST_F(CliBatch, SixtyFourPortsBeginTogetherAndEachIsPacedAsOneAlone) {
    EXPECT_EQ(Run(Ports(64)), cli::kExitCompleted) << err;
    const auto times = WriteTimesByPort(comm);
    ASSERT_EQ(times.size(), 64u);
    for (const auto& [port, got] : times) EXPECT_EQ(got, OneAlone(kept.size())) << port;
    EXPECT_EQ(clock.now, OneAlone(kept.size()).back());
    for (const auto& [port, got] : BytesByPort(comm)) EXPECT_EQ(got, DownloadBytes(kept)) << port;
    // Every lock file was made before the first port opened, and none is left.
    std::size_t locks = 0;
    for (const fake::LockEvent& e : comm.lockEvents)
        if (e.kind == fake::LockEvent::Locked) {
            ++locks;
            EXPECT_EQ(e.at, 0u) << e.name;
        }
    EXPECT_EQ(locks, 64u);
    EXPECT_TRUE(comm.locked.empty());
}

// Beyond the presses one stack holds at once, the rest begin as soon as the
// first ones' pauses end, and still pause their own time.
TEST_F(CliBatch, PortsBeyondTheNestedPressesBeginOnceTheFirstPausesEnd) {
    EXPECT_EQ(Run(Ports(70)), cli::kExitCompleted) << err;
    const auto times = WriteTimesByPort(comm);
    ASSERT_EQ(times.size(), 70u);
    std::map<std::uint64_t, int> entries;
    for (const auto& [port, got] : times) {
        ASSERT_GE(got.size(), 3u) << port;
        ++entries[got[0]];
        EXPECT_EQ(got[1], got[0] + 10) << port;
        EXPECT_EQ(got[2], got[1] + 1050) << port;
    }
    EXPECT_EQ(entries, (std::map<std::uint64_t, int>{{0, 64}, {10, 6}}));
}

// A press that fails in the middle of a batch holds up no other, and a
// Ctrl-C during the entry pauses cuts none of them short: each display gets
// its unlock text on time, and then every download stops.
TEST_F(CliBatch, AFailedPressOrACtrlCAmongThePausesHoldsUpNoPort) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> interrupts;
        int status;
        std::vector<std::uint64_t> writes;  // of each port that opens
    };
    const std::vector<std::uint64_t> alone = OneAlone(kept.size());
    for (const Case& c : {Case{"a port held elsewhere", {}, cli::kExitPortFailed, alone},
                          // The held port's status is the worse one.
                          Case{"Ctrl-C at 5 ms", {5}, cli::kExitPortFailed, {0, 10}}}) {
        SCOPED_TRACE(c.what);
        NewPort();
        std::vector<std::string> args = Ports(8);
        comm.heldElsewhere["/dev/ttyS3"] = 4242;
        timers.interruptsAtMs.assign(c.interrupts.begin(), c.interrupts.end());
        EXPECT_EQ(Run(args), c.status) << err;
        const auto times = WriteTimesByPort(comm);
        EXPECT_EQ(times.size(), 7u);
        EXPECT_EQ(times.count("/dev/ttyS3"), 0u);
        for (const auto& [port, got] : times) EXPECT_EQ(got, c.writes) << port;
    }
}

// A stop while the batch begins (each press within the pause of the one
// before) reaches the ports not yet pressed before their entry command: their
// displays are left as they were, and each still has its record of a stop.
TEST_F(CliBatch, AStopWhileTheBatchBeginsLeavesThePortsNotYetPressedUntouched) {
    std::vector<std::string> args = Ports(4);
    args.insert(args.end(), {"--log", "log.jsonl"});
    comm.writeCostMs = 3;         // the presses begin at 0, 3, 6 and 9 ms
    timers.interruptsAtMs = {7};  // after the third began
    EXPECT_EQ(Run(args), cli::kExitStopped) << err;
    const auto bytes = BytesByPort(comm);
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes.count("/dev/ttyS3"), 0u);
    EXPECT_TRUE(comm.locked.empty());
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u) << err;
    for (const std::string& record : log) EXPECT_TRUE(Has(record, "\"result\":\"stopped\"")) << record;
    const auto untouched = std::find_if(log.begin(), log.end(), [](const std::string& r) {
        return Has(r, "\"port\":\"/dev/ttyS3\"");
    });
    ASSERT_NE(untouched, log.end());
    EXPECT_TRUE(Has(*untouched, "\"bytes_written\":0,")) << *untouched;
}

// Ctrl-C is armed before the first entry command, alone or in a batch: a
// signal while the batch begins must be a Stop, not the end of the process
// with the displays erased.
TEST_F(CliBatch, CtrlCIsArmedBeforeTheFirstEntryCommand) {
    for (const int ports : {1, 4}) {
        SCOPED_TRACE(ports);
        NewPort();
        int armed = 0;
        std::size_t writesAtArm = 0;
        const auto base = configure;
        configure = [&, base](cli::Platform& p) {
            base(p);
            p.armInterrupt = [&] {
                ++armed;
                writesAtArm = comm.Written().size();
            };
        };
        EXPECT_EQ(Run(Ports(ports)), cli::kExitCompleted) << err;
        configure = base;
        EXPECT_EQ(armed, 1);
        EXPECT_EQ(writesAtArm, 0u);
    }
}

// Interrupts close together (a closed window's two hang-ups) stop every unit
// once: each has its record, its lock is given up, the status is the first's.
TEST_F(CliBatch, InterruptsCloseTogetherLeaveEveryRecordAndNoLock) {
    timers.interruptsAtMs = {1200, 1200, 1201};
    interruptStatus = 129;
    std::vector<std::string> args = Ports(4);
    args.insert(args.end(), {"--log", "log.jsonl"});
    EXPECT_EQ(Run(args), 129) << err;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    for (const std::string& line : log)
        EXPECT_TRUE(Has(line, "\"result\":\"stopped\",\"exit_status\":129")) << line;
    EXPECT_TRUE(comm.locked.empty());
    EXPECT_EQ(clock.now, 1200u);
}

// Displays that arrive at a station together begin together, as many as the
// count still takes.
TEST_F(CliParallel, DisplaysArrivingTogetherBeginTogetherUpToTheCount) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    for (const char* path : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"})
        devices.At(500, path, true);
    EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1",
                   "-p", "/dev/ttyUSB2"}),
              cli::kExitCompleted)
        << err;
    const auto times = WriteTimesByPort(comm);
    ASSERT_EQ(times.size(), 2u) << err;
    const std::vector<std::uint64_t>& first = times.begin()->second;
    ASSERT_FALSE(first.empty());
    for (const auto& [port, got] : times) {
        ASSERT_EQ(got.size(), first.size()) << port;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], first[0] + OneAlone(kept.size())[i]) << port << " write " << i;
    }
}

TEST_F(CliParallel, OneCtrlCStopsEveryPort) {
    timers.interruptsAtMs = {1200};
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB2"}), cli::kExitStopped);
    for (const auto& [port, got] : BytesByPort(comm)) {
        SCOPED_TRACE(port);
        const std::vector<std::uint8_t> all = DownloadBytes(kept);
        EXPECT_LT(got.size(), all.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
    }
    EXPECT_EQ(clock.now, 1200u);
    // Each line of the message names its port.
    const CString stopped = MessageText(MSG_STOPPED);
    const std::string firstLine = stopped.substr(0, stopped.find('\n'));
    EXPECT_TRUE(Has(err, "/dev/ttyUSB0: " + firstLine)) << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB2: " + firstLine)) << err;
}

TEST_F(CliParallel, OnAPipeEachLineNamesItsPortAndTheSamePortTwiceIsRefused) {
    EXPECT_EQ(Run({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB2"}), cli::kExitCompleted);
    // The progress and the dialog's messages on standard error, each line
    // naming its port; standard output holds the ports' results and the table.
    const std::vector<std::string> lines = Lines(err);
    EXPECT_GT(lines.size(), 10u);
    for (const std::string& line : lines)
        EXPECT_TRUE(line.rfind("/dev/ttyUSB0: ", 0) == 0 || line.rfind("/dev/ttyUSB2: ", 0) == 0)
            << line;
    const std::vector<std::string> results = Lines(out);
    ASSERT_EQ(results.size(), 5u) << out;
    EXPECT_EQ(results[0].rfind("flashlyn-cli: /dev/ttyUSB", 0), 0u) << out;
    EXPECT_EQ(results[1].rfind("flashlyn-cli: /dev/ttyUSB", 0), 0u) << out;
    EXPECT_EQ(results[2].rfind("port ", 0), 0u) << out;
    EXPECT_EQ(Run({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB0"}), cli::kExitUsage);
    EXPECT_TRUE(Has(err, "the port '/dev/ttyUSB0' is named twice")) << err;
}

// One display, one download: a second name of a port's device (a link, its
// by-id name, a path with `.` in it) is refused before anything opens, named
// as shown; patterns that overlap in the same names flash each port once.
TEST_F(CliParallel, TwoNamesOfOneDeviceAreRefusedAndOverlappingPatternsMerge) {
    const CString byIdA = "/dev/serial/by-id/usb-VK_A";
    const CString byIdB = "/dev/serial/by-id/usb-VK_\x1b[2J";
    const std::map<CString, std::vector<CString>> patterns = {
        {"/dev/ttyUSB*", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}},
        {"/dev/ttyUSB[01]", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"/dev/serial/by-id/*", {byIdA, byIdB}},
    };
    // Where the other names lead; every other name is a device of its own.
    const std::map<CString, CString> devices = {
        {byIdA, "/dev/ttyUSB1"}, {byIdB, "/dev/ttyUSB2"}, {"/dev/./ttyUSB0", "/dev/ttyUSB0"}};
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.expandPort = [&](const CString& pattern) {
            const auto it = patterns.find(pattern);
            return it == patterns.end() ? std::vector<CString>() : it->second;
        };
        p.portIdentity = [&](const CString& name) {
            const auto it = devices.find(name);
            return it == devices.end() ? name : it->second;
        };
    };
    const struct {
        std::vector<std::string> ports;
        std::string first, second;
    } refused[] = {
        {{"/dev/ttyUSB0", "/dev/./ttyUSB0"}, "/dev/ttyUSB0", "/dev/./ttyUSB0"},
        {{byIdA, "/dev/ttyUSB[01]"}, byIdA, "/dev/ttyUSB1"},
        {{"/dev/ttyUSB*", "/dev/serial/by-id/*"}, "/dev/ttyUSB1", byIdA},
        {{"/dev/ttyUSB2", byIdB}, "/dev/ttyUSB2", "/dev/serial/by-id/usb-VK_\\x1b[2J"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.ports[0] + " " + c.ports[1]);
        comm.events.clear();
        std::vector<std::string> args = {"-q"};
        for (const std::string& port : c.ports) args.insert(args.end(), {"-p", port});
        EXPECT_EQ(Run(args), cli::kExitUsage);
        EXPECT_EQ(err, "flashlyn-cli: the ports '" + c.first + "' and '" + c.second +
                           "' are one device, named twice\n");
        EXPECT_TRUE(Opened().empty());
    }

    comm.events.clear();
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB*", "-p", "/dev/ttyUSB[01]"}), cli::kExitCompleted)
        << err;
    const auto bytes = BytesByPort(comm);
    EXPECT_EQ(bytes.size(), 3u);
    for (const auto& [port, got] : bytes) EXPECT_EQ(got, DownloadBytes(kept)) << port;
}

// A station: it waits for the display, flashes it, waits for it to go, and
// flashes the next; a failed one does not end it.
TEST_F(CliParallel, AStationFlashesEachDisplayThatComesUntilItsCount) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    devices.At(500, "/dev/ttyUSB0", true);    // the first display
    devices.At(5000, "/dev/ttyUSB0", false);  // taken off
    devices.At(6000, "/dev/ttyUSB0", true);   // the second
    comm.failWriteAt = 0;
    EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}),
              cli::kExitCompleted);
    EXPECT_EQ(devices.watched, std::vector<CString>{"/dev/ttyUSB0"});
    EXPECT_EQ(BytesByPort(comm).at("/dev/ttyUSB0").size(), 2 * DownloadBytes(kept).size());
    EXPECT_TRUE(Has(out, "flashlyn-cli: unit 1 on /dev/ttyUSB0: completed USA_V1.C1F")) << out;
    EXPECT_TRUE(Has(out, "flashlyn-cli: unit 2 on /dev/ttyUSB0: completed USA_V1.C1F")) << out;
    EXPECT_TRUE(Has(out, "unit  port")) << out;
    // The second waited for the first to go and the next to come.
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(Has(log[0], "\"start\":\"2026-12-15T15:40:37.5")) << log[0];
    EXPECT_TRUE(Has(log[1], "\"start\":\"2026-12-15T15:40:43.0")) << log[1];
}

TEST_F(CliParallel, AFailedDisplayDoesNotEndTheStationAndCtrlCDoes) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices = {"/dev/ttyUSB0"};
    comm.failWriteAt = 5;  // the first display fails in its lines
    devices.At(3000, "/dev/ttyUSB0", false);
    devices.At(3500, "/dev/ttyUSB0", true);
    timers.interruptsAtMs = {20000};  // long after the second display
    EXPECT_EQ(Run({"--wait", "-q", "-p", "/dev/ttyUSB0"}), cli::kExitWriteFailed);
    EXPECT_TRUE(Has(err, "unit 1 on /dev/ttyUSB0: write failed")) << err;
    EXPECT_TRUE(Has(out, "unit 2 on /dev/ttyUSB0: completed")) << out;
    EXPECT_EQ(clock.now, 20000u);
}

// A display gone in its lines (its port no longer opens) is lost, not a port
// that never opened: on the ports' lines, in the table and in the log.
TEST_F(CliParallel, ADisplayLostMidLinesIsSaidAndLoggedWhereItStopped) {
    comm.beforeOpen = [this](const CString& name) {
        if (name == "/dev/ttyUSB1" && clock.now >= 1200) comm.devices.erase(name);
    };
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--log", "log.jsonl"}),
              cli::kExitDisplayLost);
    const std::string lost =
        "USA_V1.C1F: the display was lost at line 6 of 12, line 7 of the file, address 0150 "
        "(/dev/ttyUSB1: No such file or directory)";
    EXPECT_TRUE(Has(
        err, "flashlyn-cli: /dev/ttyUSB1: display lost: " + support::MessageLine(MSG_OPEN_FAILED)))
        << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB1: flashlyn-cli: " + lost + "\n")) << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB1: flashlyn-cli: the display is erased and partly written"))
        << err;
    EXPECT_FALSE(Has(err, "is this its name?")) << err;
    EXPECT_TRUE(Has(out, "/dev/ttyUSB1  display lost")) << out;
    EXPECT_TRUE(Has(out, "/dev/ttyUSB0  completed")) << out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(Has(log[0], "\"port\":\"/dev/ttyUSB1\"")) << log[0];
    EXPECT_TRUE(Has(log[0],
                    "\"result\":\"display lost\",\"exit_status\":7,\"failed_line\":6,"
                    "\"reason\":\"" +
                        lost + "\""))
        << log[0];
}

// A station's display replaced by another in the middle of its lines (a
// link pointed elsewhere in one step): the unit fails as changed, is logged
// where it stopped, and the other display got nothing of it.
TEST_F(CliParallel, ADisplayChangedMidLinesFailsAndIsLoggedWhereItStopped) {
    comm.beforeOpen = [this](const CString& name) {
        if (name == "/dev/ttyUSB1" && clock.now >= 1200) comm.identities[name] = "device other";
    };
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--log", "log.jsonl"}),
              cli::kExitDisplayChanged);
    const std::string changed =
        "USA_V1.C1F: the display changed during the download: it was not flashed; flash it again";
    EXPECT_TRUE(Has(err, "/dev/ttyUSB1: flashlyn-cli: " + changed + "\n")) << err;
    EXPECT_TRUE(Has(out, "/dev/ttyUSB1  display changed")) << out;
    EXPECT_TRUE(Has(out, "/dev/ttyUSB0  completed")) << out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(Has(log[0], "\"port\":\"/dev/ttyUSB1\"")) << log[0];
    EXPECT_TRUE(Has(log[0], "\"result\":\"display changed\",\"exit_status\":9,\"failed_line\":6,"
                            "\"reason\":\"" +
                                changed + "\""))
        << log[0];
    EXPECT_TRUE(comm.watching.empty());
}

// Both the lost display and the command set gone: each unit is named by the
// port it was on, and neither ends the station.
TEST_F(CliParallel, AStationNamesEachUnitByItsOwnPort) {
    DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 10000}, {11000, 15000}, {16000, 0}});
    files.Write("EU_V1.C1F", support::kAddressRecord + Join(kept));
    // The first display goes in its lines; the command set leaves before the
    // third, every command set before the fourth.
    comm.beforeOpen = [&](const CString& name) {
        if (clock.now >= 1700 && clock.now < 1800) comm.devices.erase(name);
        if (clock.now >= 10500) files.Remove("USA_V1.C1F");
        if (clock.now >= 15500) files.Remove("EU_V1.C1F");
    };
    timers.interruptsAtMs = {25000};
    EXPECT_EQ(Run({"--wait", "-q", "-s", "usa", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}),
              cli::kExitDisplayLost);
    EXPECT_TRUE(Has(err, "flashlyn-cli: unit 1 on /dev/ttyUSB0: display lost: ")) << err;
    EXPECT_TRUE(Has(err, "/dev/ttyUSB0: flashlyn-cli: USA_V1.C1F: the display was lost at line "))
        << err;
    EXPECT_TRUE(Has(out, "flashlyn-cli: unit 2 on /dev/ttyUSB0: completed")) << out;
    EXPECT_TRUE(Has(err, "flashlyn-cli: unit 3 on /dev/ttyUSB0: no command set")) << err;
    EXPECT_TRUE(Has(err, "flashlyn-cli: unit 4 on /dev/ttyUSB0: no command set")) << err;
    EXPECT_FALSE(Has(out + err, kPoleDisplayInterfacePath)) << out << err;
    const std::vector<std::string> all = Lines(out);
    ASSERT_GE(all.size(), 5u);
    const std::vector<std::string> table(all.end() - 5, all.end());
    EXPECT_TRUE(Has(table[0], "1     /dev/ttyUSB0  display lost")) << out;
    EXPECT_TRUE(Has(table[1], "2     /dev/ttyUSB0  completed")) << out;
    EXPECT_TRUE(Has(table[2], "3     /dev/ttyUSB0  no command set")) << out;
    EXPECT_TRUE(Has(table[3], "4     /dev/ttyUSB0  no command set")) << out;
    EXPECT_EQ(table[4], "1 completed, 3 failed, 0 stopped; yield 25.0%") << out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    for (const std::string& line : log) EXPECT_TRUE(Has(line, "\"port\":\"/dev/ttyUSB0\"")) << line;
    // The folder is there, empty of command sets: its path says where it looked.
    const std::string empty =
        Printable(fake::MemoryFiles::kRoot) + " holds no command set (NAME_*.C1F)";
    EXPECT_TRUE(Has(log[3], "\"exit_status\":3,\"reason\":" + codec::JsonString(empty) + ","))
        << log[3];
    EXPECT_TRUE(Has(err, "/dev/ttyUSB0: flashlyn-cli: " + empty + "\n")) << err;
}

// The folder of the command sets removed while a station runs, and made
// again under its path (a release put in place): the display that comes
// meanwhile finds no command set, its record saying where it looked and
// why; the next one finds the set again.
TEST_F(CliParallel, AFolderMadeAgainIsFoundAgainByItsPath) {
    const CString sets = files.Path("sets");
    const CString set = sets + fw::kPathSeparator + "USA_V1.C1F";
    files.MakeFolder(sets);
    files.Write(set, support::kAddressRecord + Join(kept));
    ScriptedDevices& devices = DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 10000}, {11000, 0}});
    devices.At(5500, [&] { files.RemoveFolder(sets); });
    devices.At(10500, [&] {
        files.MakeFolder(sets);
        files.Write(set, support::kAddressRecord + Join(kept));
    });
    timers.interruptsAtMs = {30000};  // a station that never completes its count ends
    EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "--dir", "sets", "-p", "/dev/ttyUSB0", "--log",
                   "log.jsonl"}),
              cli::kExitNoCommandSet)
        << err;
    EXPECT_TRUE(Has(out, "flashlyn-cli: unit 3 on /dev/ttyUSB0: completed USA_V1.C1F")) << out;
    EXPECT_EQ(BytesByPort(comm).at("/dev/ttyUSB0").size(), 2 * DownloadBytes(kept).size());
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    const std::string gone =
        Printable(sets) + " holds no command set (NAME_*.C1F): No such file or directory";
    EXPECT_TRUE(Has(log[1], "\"result\":\"no command set\",\"exit_status\":3,\"reason\":" +
                                codec::JsonString(gone) + ","))
        << log[1];
    EXPECT_TRUE(Has(err, "/dev/ttyUSB0: flashlyn-cli: " + gone + "\n")) << err;
    EXPECT_TRUE(Has(log[2], "\"result\":\"completed\"")) << log[2];
}

// The value of the field `name` in a record's line, as written (a string
// with its quotes).
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    const std::size_t to =
        line[from] == '"' ? line.find('"', from + 1) + 1 : line.find_first_of(",}", from);
    return line.substr(from, to - from);
}

std::int64_t TimeField(const std::string& line, const std::string& name) {
    const std::string text = Field(line, name);
    std::int64_t ms = 0;
    EXPECT_TRUE(text.size() > 2 && codec::ParseIsoUtc(text.substr(1, text.size() - 2), ms))
        << name << " of " << line;
    return ms;
}

// The wall clock stepped a day either way in the middle of a download (a
// time server catching up, a clock set by hand): the record starts at the
// wall clock as the download began and ends its duration after that.
TEST_F(CliParallel, ARecordEndsItsDurationAfterItsStartWhateverTheWallClockDoes) {
    const std::int64_t start = 1797349237000;  // 2026-12-15T15:40:37Z
    for (const std::int64_t step : {std::int64_t{86400000}, std::int64_t{-86400000}}) {
        SCOPED_TRACE(step);
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        configure = [this, start, step](cli::Platform& p) {
            p.wallClockMs = [this, start, step] {
                return start + static_cast<std::int64_t>(clock.now) + (clock.now >= 700 ? step : 0);
            };
        };
        EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}), cli::kExitCompleted)
            << err;
        EXPECT_GT(clock.now, 700u) << "the step came during the download";
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 1u);
        const std::int64_t ms = std::stoll(Field(log[0], "duration_ms"));
        EXPECT_EQ(ms, static_cast<std::int64_t>(clock.now));
        EXPECT_EQ(TimeField(log[0], "start"), start);
        EXPECT_EQ(TimeField(log[0], "end") - TimeField(log[0], "start"), ms) << log[0];
    }
}

// A command set named in Latin-1 (no UTF-8): its record's file is readable,
// each such byte as \xNN, and file_name_hex holds the name's bytes, which
// lead back to the file.
TEST_F(CliParallel, ANameThatIsNoUtf8LeadsBackToItsFileFromTheRecord) {
    const std::string name = "M\xdcNCHEN_V1.C1F";
    files.Write(name, support::kAddressRecord + Join(kept));
    EXPECT_EQ(Run({"-q", "-s", name, "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Field(log[0], "file"), "\"M\\\\xdcNCHEN_V1.C1F\"") << log[0];
    const std::string hex = Field(log[0], "file_name_hex");
    ASSERT_GT(hex.size(), 2u) << log[0];
    std::string bytes;
    for (std::size_t i = 1; i + 2 < hex.size(); i += 2)
        bytes += static_cast<char>(codec::HexValue(hex[i]) * 16 + codec::HexValue(hex[i + 1]));
    EXPECT_EQ(bytes, name);
    std::string why;
    EXPECT_TRUE(files.ChangeDirectory(fake::MemoryFiles::kRoot, why)) << why;
    EXPECT_NE(files.OpenForRead(files.Path(bytes)), nullptr) << "the file of the record";
}

// A connector that flaps: the node comes, the station opens it, and it is gone
// by the entry command. Those end no count; each display that is erased does.
TEST_F(CliParallel, NodesGoneBeforeTheEntryCommandDoNotUseUpTheCount) {
    ScriptedDevices& devices = DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 0}});
    int flaps = 3;
    bool looked = false;
    comm.beforeOpen = [&](const CString& name) {
        if (flaps == 0) return;
        if (!looked) {  // the station's look: it is there
            looked = true;
            return;
        }
        looked = false;
        --flaps;
        comm.devices.erase(name);  // gone by the entry command, back soon
        devices.At(clock.now + 50, name, true);
    };
    timers.interruptsAtMs = {60000};  // only should the station not end by itself
    const int status = Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0"});
    EXPECT_EQ(flaps, 0);
    EXPECT_LT(clock.now, 60000u) << out << err;
    std::vector<std::uint8_t> twice = DownloadBytes(kept);
    const std::vector<std::uint8_t> once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(BytesByPort(comm).at("/dev/ttyUSB0"), twice);
    const std::vector<std::string> lines = Lines(out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return Has(l, "  completed  "); }),
              2)
        << out;
    // A flap is said, but it is no unit and no failure.
    EXPECT_EQ(status, cli::kExitCompleted) << err;
    const std::vector<std::string> said = Lines(err);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "/dev/ttyUSB0: flashlyn-cli: the display went away before its download "
                         "began; waiting for it again"),
              3)
        << err;
    EXPECT_FALSE(Has(out, "open failed")) << out;
    EXPECT_TRUE(Has(out, "unit 2 on /dev/ttyUSB0: completed")) << out;
}

// Another program's download holds the port's lock: the station neither
// opens the port to look (which could fail that program's next write cycle)
// nor takes the display for a new one once that program gives the lock up;
// it flashes the next display that comes. With the device known or not.
TEST_F(CliParallel, AnotherProgramsDisplayIsNoArrivalEvenOnceItsLockIsGivenUp) {
    for (const bool identity : {true, false}) {
        SCOPED_TRACE(identity ? "identity known" : "no identity");
        NewPort();
        ScriptedDevices& devices = DisplaysAt("/dev/ttyUSB0", {{500, 8000}, {9000, 0}});
        comm.heldElsewhere["/dev/ttyUSB0"] = 4242;
        devices.At(3000, [this] { comm.heldElsewhere.clear(); });  // that program is done
        const auto base = configure;
        configure = [&, base](cli::Platform& p) {
            base(p);
            if (identity)
                p.portIdentity = [&](const CString& name) { return devices.Identity(name); };
        };
        timers.interruptsAtMs = {60000};  // only should the station not end by itself
        EXPECT_EQ(Run({"--wait", "--count", "1", "-p", "/dev/ttyUSB0"}), cli::kExitCompleted)
            << err;
        configure = base;
        ASSERT_FALSE(comm.events.empty());
        for (const fake::CommEvent& e : comm.events) EXPECT_GE(e.time, 9000u) << e.kind;
        EXPECT_EQ(BytesByPort(comm).at("/dev/ttyUSB0"), DownloadBytes(kept));
        const std::vector<std::string> said = Lines(err);
        EXPECT_EQ(std::count(said.begin(), said.end(),
                             "/dev/ttyUSB0: flashlyn-cli: another program is flashing the display "
                             "here; waiting for it to go"),
                  1)
            << err;
        EXPECT_LT(clock.now, 60000u);
    }
}

// After a unit, another device behind the port's name is another display,
// though the name never went: a link repointed in one step (word of it comes
// in its folder), or a node made again under the name with no word of it
// (the station looks on its own). Either is flashed as a new unit; a display
// left as it is, never again.
TEST_F(CliParallel, AnotherDeviceBehindThePortsNameIsANewUnit) {
    const struct {
        const char* what;
        const char* device;  // behind the name from 5 s; none: it stays
        bool word;
        std::uint64_t withinMs;  // of the change, the second entry command
    } cases[] = {
        {"a link repointed", "tty 136:7 made 2", true, 0},
        {"a node made again, no word", "tty 136:5 made 2", false, 100},
        {"the display left as it is", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPort();
        ScriptedDevices& devices = DevicesByIdentity();
        devices.At(500, "/dev/ttyUSB0", "tty 136:5 made 1", false);
        if (c.device) devices.At(5000, "/dev/ttyUSB0", c.device, !c.word);
        timers.interruptsAtMs = {20000};  // only should the count not be reached
        Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"});
        const std::vector<std::uint64_t> entries = WriteTimesByPort(comm)["/dev/ttyUSB0"];
        const std::vector<std::uint8_t> one = DownloadBytes(kept);
        const std::size_t units = c.device ? 2 : 1;
        EXPECT_EQ(BytesByPort(comm)["/dev/ttyUSB0"].size(), units * one.size());
        ASSERT_EQ(LogLines().size(), units) << out << err;
        EXPECT_TRUE(Has(LogLines()[0], "\"result\":\"completed\"")) << LogLines()[0];
        if (!c.device) {
            EXPECT_EQ(clock.now, 20000u);
            continue;
        }
        EXPECT_TRUE(Has(out, "unit 2 on /dev/ttyUSB0: completed")) << out;
        EXPECT_LT(clock.now, 20000u);
        // The second download's entry command: the first write after the first download's.
        ASSERT_GT(entries.size(), OneAlone(kept.size()).size());
        const std::uint64_t second = entries[OneAlone(kept.size()).size()];
        EXPECT_GE(second, 5000u);
        EXPECT_LE(second, 5000u + c.withinMs);
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
    }
}

// The display a station waits on to go is the one its entry command went
// to. Another device there before the entry command (a connector that flaps
// between the look and the press) took the whole download and is not
// flashed again; one that came during the download failed it as changed and
// is flashed at once, as a new unit.
TEST_F(CliParallel, TheDisplayWaitedOnToGoIsTheOneTheEntryCommandWentTo) {
    const struct {
        const char* what;
        int swapAtOpen;  // of the download's opens: 1 the entry command's, 3 the first line's
        std::vector<std::string> results;
    } cases[] = {
        {"before the entry command", 1, {"completed"}},
        {"during the erase wait", 3, {"display changed", "completed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPort();
        ScriptedDevices& devices = DevicesByIdentity();
        devices.At(500, "/dev/ttyUSB0", "tty 136:5 made 1", false);
        int opens = 0;
        comm.beforeOpen = [&](const CString& name) {
            // The station's own look opens the port once before the press.
            if (++opens != c.swapAtOpen + 1) return;
            devices.behind[name] = "tty 136:5 made 2";
            comm.identities[name] = "tty 136:5 made 2";
        };
        timers.interruptsAtMs = {20000};
        Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"});
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), c.results.size()) << out << err;
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_TRUE(Has(log[i], "\"result\":\"" + c.results[i] + "\"")) << log[i];
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
    }
}

TEST(CliParallelStatus, TheWorstStatusWins) {
    EXPECT_EQ(cli::WorseStatus(cli::kExitCompleted, cli::kExitStopped), cli::kExitStopped);
    EXPECT_EQ(cli::WorseStatus(cli::kExitStopped, cli::kExitWriteFailed), cli::kExitWriteFailed);
    EXPECT_EQ(cli::WorseStatus(cli::kExitPortFailed, cli::kExitWriteFailed), cli::kExitWriteFailed);
    EXPECT_EQ(cli::WorseStatus(cli::kExitWriteFailed, cli::kExitLoadFailed), cli::kExitWriteFailed);
    EXPECT_EQ(cli::WorseStatus(143, cli::kExitCompleted), 143);
    // A lost display outranks every other failure; a lost record is the
    // least of the failures, yet more than a stop.
    EXPECT_EQ(cli::WorseStatus(cli::kExitWriteFailed, cli::kExitDisplayLost),
              cli::kExitDisplayLost);
    EXPECT_EQ(cli::WorseStatus(cli::kExitRecordLost, cli::kExitUsage), cli::kExitUsage);
    EXPECT_EQ(cli::WorseStatus(cli::kExitStopped, cli::kExitRecordLost), cli::kExitRecordLost);
}

TEST(CliRowBoard, RowsAreRedrawnInPlaceAndLinesGoAboveThem) {
    std::string screen;
    cli::RowBoard board([&](const std::string& s) { screen += s; }, {"/dev/a", "/dev/bb"});
    board.Set(0, "erasing");
    EXPECT_EQ(screen, "\r/dev/a   erasing\x1b[K\n\r/dev/bb  \x1b[K\n");
    screen.clear();
    board.Set(1, "10%");
    EXPECT_EQ(screen, "\x1b[1A\r/dev/bb  10%\x1b[K\x1b[1B\r");
    screen.clear();
    board.PrintAbove("done");
    EXPECT_EQ(screen, "\x1b[2A\rdone\x1b[K\n\r/dev/a   erasing\x1b[K\n\r/dev/bb  10%\x1b[K\n");
    // A port that came later (a pattern's new match): every row again, aligned.
    screen.clear();
    board.AddRow("/dev/ccc");
    EXPECT_EQ(screen,
              "\x1b[2A\r/dev/a    erasing\x1b[K\n\r/dev/bb   10%\x1b[K\n\r/dev/ccc  \x1b[K\n");
}

// A station's row keeps what it is given beside its state, in a column as
// wide as the widest row's (colours take no room); a wider one redraws them all.
TEST(CliRowBoard, KeptTextsStandInAColumnBeforeTheStates) {
    std::string screen;
    cli::RowBoard board([&](const std::string& s) { screen += s; }, {"/dev/a", "/dev/bb"});
    board.Set(0, "erasing");
    board.Set(1, "10%");
    EXPECT_EQ(board.KeptWidth(), 0u);
    screen.clear();
    board.Keep(1, "\x1b[31mfailed\x1b[0m");
    EXPECT_EQ(screen,
              "\x1b[2A\r/dev/a           erasing\x1b[K\n"
              "\r/dev/bb  \x1b[31mfailed\x1b[0m  10%\x1b[K\n");
    EXPECT_EQ(board.KeptWidth(), 8u);
    // As wide: that row alone.
    screen.clear();
    board.Keep(0, "done");
    EXPECT_EQ(screen, "\x1b[2A\r/dev/a   done    erasing\x1b[K\x1b[2B\r");
    screen.clear();
    board.Set(1, "20%");
    EXPECT_EQ(screen, "\x1b[1A\r/dev/bb  \x1b[31mfailed\x1b[0m  20%\x1b[K\x1b[1B\r");
}

// On a terminal of known width a row is cut before its last column, so it
// never wraps under the cursor's moves; a colour cut off is ended.
TEST(CliRowBoard, RowsAreCutToTheTerminal) {
    const struct {
        int width;
        std::string kept, text, row;
    } cases[] = {
        {0, "", "waiting for a display", "/dev/a  waiting for a display"},
        {16, "", "waiting for a display", "/dev/a  waiting"},
        {16, "\x1b[31mwrite failed\x1b[0m", "waiting", "/dev/a  \x1b[31mwrite f\x1b[0m"},
        {20, "\x1b[32mdone\x1b[0m", "waiting", "/dev/a  \x1b[32mdone\x1b[0m  waiti"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::string screen;
        cli::RowBoard board([&](const std::string& s) { screen += s; }, {"/dev/a"},
                            [&] { return c.width; });
        if (!c.kept.empty()) board.Keep(0, c.kept);
        screen.clear();
        board.Set(0, c.text);
        EXPECT_EQ(screen, (c.kept.empty() ? "\r" : "\x1b[1A\r") + c.row +
                              (c.kept.empty() ? "\x1b[K\n" : "\x1b[K\x1b[1B\r"));
    }
}

// What a terminal shows of `text`: the cursor's moves, line erases and
// carriage returns played out, colours dropped; `cursor`: the line it ends on.
std::vector<std::string> Screen(const std::string& text, std::size_t* cursor = nullptr) {
    std::vector<std::string> lines(1);
    std::size_t row = 0, col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            const std::size_t n = end > i + 2 ? std::stoul(text.substr(i + 2, end - i - 2)) : 1;
            const char op = text[end];
            if (op == 'A') row -= std::min(row, n);
            if (op == 'B') row += n;
            if (op == 'K' && row < lines.size() && col < lines[row].size()) lines[row].resize(col);
            if (op == 'J') {
                if (col < lines[row].size()) lines[row].resize(col);
                lines.resize(row + 1);
            }
            i = end;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            col = 0;
        } else if (c != '\a') {
            if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
            lines[row][col++] = c;
        }
        if (lines.size() <= row) lines.resize(row + 1);
    }
    if (cursor) *cursor = row;
    return lines;
}

// The rows of a station on the terminal at the end of `err`: those just
// above the cursor.
std::vector<std::string> StationRows(const std::string& err, std::size_t count) {
    std::size_t cursor = 0;
    const std::vector<std::string> lines = Screen(err, &cursor);
    if (cursor < count) return lines;
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(cursor - count),
                                    lines.begin() + static_cast<std::ptrdiff_t>(cursor));
}

// A station of two ports on a terminal: each row keeps its port's last
// result and its counts beside its state, through the next display and to
// the end, so a failure is still on its row once the next display came.
TEST_F(CliParallel, AStationsRowsKeepEachPortsLastResultAndCounts) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        devices.At(500, port, true);
        devices.At(5000, port, false);
        devices.At(6000, port, true);
    }
    comm.failWriteAt = 5;  // the first display on one port fails in its lines
    terminal = true;
    colour = true;
    std::string atFirstEnd, inSecond;
    devices.At(5500, [&] { atFirstEnd = err; });
    devices.At(6300, [&] { inSecond = err; });
    timers.interruptsAtMs = {60000};  // only should the station not end by itself
    EXPECT_EQ(Run({"--wait", "--count", "3", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}),
              cli::kExitWriteFailed);
    const std::vector<std::string> first = StationRows(atFirstEnd, 2);
    ASSERT_EQ(first.size(), 2u) << atFirstEnd;
    // Which port failed is the fake's choice: its row says so.
    const bool zeroFailed = Has(first[0], "write failed");
    const std::string failedRow = zeroFailed ? first[0] : first[1];
    const std::string doneRow = zeroFailed ? first[1] : first[0];
    EXPECT_TRUE(Has(failedRow, "  [write failed] 0 done, 1 failed  waiting for a display"))
        << failedRow;
    EXPECT_TRUE(Has(doneRow, "  [done] 1 done, 0 failed          waiting for a display"))
        << doneRow;
    EXPECT_EQ(failedRow.find("waiting"), doneRow.find("waiting")) << failedRow << "\n" << doneRow;
    // In the next display's lines the failure is still on its row.
    const std::vector<std::string> second = StationRows(inSecond, 2);
    ASSERT_EQ(second.size(), 2u) << inSecond;
    const std::string writing = zeroFailed ? second[0] : second[1];
    EXPECT_TRUE(Has(writing, "  [write failed] 0 done, 1 failed  ")) << writing;
    EXPECT_FALSE(Has(writing, "waiting")) << writing;
    // At the end: each port's last result and its whole count.
    const std::vector<std::string> end = StationRows(err, 2);
    ASSERT_EQ(end.size(), 2u) << err;
    for (const std::string& row : end) {
        EXPECT_TRUE(Has(row, "  [done] ")) << row;
        EXPECT_LT(row.size(), 80u) << row;
    }
    EXPECT_TRUE(Has(zeroFailed ? end[0] : end[1], "  [done] 1 done, 1 failed  ")) << err;
    EXPECT_TRUE(Has(zeroFailed ? end[1] : end[0], "  [done] 2 done, 0 failed  ")) << err;
    // The results in their colours.
    EXPECT_TRUE(Has(err, "[\x1b[31mwrite failed\x1b[0m] 0 done, 1 failed")) << err;
    EXPECT_TRUE(Has(err, "[\x1b[32mdone\x1b[0m] 1 done, 0 failed")) << err;
}

// The totals are coloured as the results are, each count above none in its
// results' colour, on the terminal after each unit and under the table;
// without colours, the words alone.
TEST_F(CliParallel, TheTotalsAreColouredAsTheResultsAre) {
    const struct {
        std::vector<cli::UnitResult> results;
        std::string plain, coloured;
    } cases[] = {
        {{},
         "0 completed, 0 failed, 0 stopped; yield -",
         "0 completed, 0 failed, 0 stopped; yield -"},
        {{{1, 0, "a", 0, true, 0, {}}, {2, 1, "b", cli::kExitWriteFailed, false, 0, {}}},
         "1 completed, 1 failed, 0 stopped; yield 50.0%",
         "\x1b[32m1 completed\x1b[0m, \x1b[31m1 failed\x1b[0m, 0 stopped; yield 50.0%"},
        {{{1, 0, "a", cli::kExitStopped, false, 0, {}}},
         "0 completed, 0 failed, 1 stopped; yield -",
         "0 completed, 0 failed, \x1b[33m1 stopped\x1b[0m; yield -"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::FormatTotals(c.results), c.plain);
        EXPECT_EQ(cli::FormatTotals(c.results, true), c.coloured);
    }

    DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 0}});
    comm.failWriteAt = 5;  // the first display fails in its lines, the second completes
    terminal = true;
    colour = true;
    EXPECT_EQ(Run({"--wait", "--count", "1", "-p", "/dev/ttyUSB0"}), cli::kExitWriteFailed);
    EXPECT_TRUE(Has(err,
                    "flashlyn-cli: 0 completed, \x1b[31m1 failed\x1b[0m, 0 stopped; yield "
                    "0.0%"))
        << err;
    EXPECT_TRUE(Has(err,
                    "flashlyn-cli: \x1b[32m1 completed\x1b[0m, \x1b[31m1 failed\x1b[0m, 0 "
                    "stopped; yield 50.0%"))
        << err;
    EXPECT_EQ(Lines(out).back(),
              "\x1b[32m1 completed\x1b[0m, \x1b[31m1 failed\x1b[0m, 0 stopped; yield 50.0%")
        << out;
}

// --- the log and the summary line: the record of each display ---------------------

// One display after another, the first taken off at 5 s and the next there at 6 s.
void TwoDisplays(ScriptedDevices& devices) {
    devices.At(500, "/dev/ttyUSB0", true);
    devices.At(5000, "/dev/ttyUSB0", false);
    devices.At(6000, "/dev/ttyUSB0", true);
}

// A disk with room for one record: the second display completes, yet its
// run fails with its own status, saying why; the log holds the first record
// alone and whole, and the station goes on to its count.
TEST_F(CliParallel, ARecordTheLogCannotKeepFailsItsDisplayAndTheStationGoesOn) {
    fake::MemoryLogFiles disk;
    disk.room = 900;  // a record is about 600 bytes
    logFiles = &disk;
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    TwoDisplays(devices);
    EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "--log", "line3.jsonl"}),
              cli::kExitRecordLost);
    const std::vector<std::string> log = Lines(disk.files.at("/logs/line3.jsonl"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(Has(log[0], "\"start\":\"2026-12-15T15:40:37.5")) << log[0];
    EXPECT_TRUE(Has(out, "flashlyn-cli: unit 2 on /dev/ttyUSB0: completed USA_V1.C1F")) << out;
    // The dialog's message twice, the totals after each display, and before
    // the second's the record it lost.
    const std::vector<std::string> said = Lines(err);
    ASSERT_EQ(said.size(), 5u) << err;
    EXPECT_EQ(said[3],
              "/dev/ttyUSB0: flashlyn-cli: cannot write the log 'line3.jsonl': No space left on "
              "device; the record of this download is lost");
    EXPECT_EQ(said[4], "flashlyn-cli: 2 completed, 0 failed, 0 stopped; yield 100.0%");
    // The table: the second display's image went in, its record did not;
    // the display itself completed.
    const std::vector<std::string> lines = Lines(out);
    ASSERT_GE(lines.size(), 3u);
    const std::string first = lines[lines.size() - 3], second = lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "2 completed, 0 failed, 0 stopped; yield 100.0%") << out;
    EXPECT_TRUE(Has(first, "/dev/ttyUSB0  completed")) << out;
    EXPECT_TRUE(Has(second, "/dev/ttyUSB0  record lost")) << out;
    EXPECT_EQ(second.substr(second.size() - 8), first.substr(first.size() - 8));
}

// One port: a lost record is status 8 for a display that completed, while
// a failed display keeps its own status; both are told.
TEST_F(CliParallel, ALostRecordIsStatusEightUnlessTheDisplayFailed) {
    fake::MemoryLogFiles full;
    full.room = 0;
    logFiles = &full;
    const std::string lost =
        "flashlyn-cli: cannot write the log 'log.jsonl': No space left on device; the record of "
        "this download is lost\n";
    const struct {
        int failWriteAt;  // 0: none
        int status;
        bool summary;
    } cases[] = {{0, cli::kExitRecordLost, true}, {5, cli::kExitWriteFailed, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failWriteAt);
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        comm.failWriteAt = c.failWriteAt;
        EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}), c.status);
        EXPECT_EQ(Has(out, "flashlyn-cli: completed USA_V1.C1F: 12 lines"), c.summary) << out;
        EXPECT_TRUE(err.size() >= lost.size() && err.substr(err.size() - lost.size()) == lost)
            << err;
        EXPECT_EQ(full.files.at("/logs/log.jsonl"), "");
    }
}

// Standard output that fails is a lost summary: the run says so and ends
// with 8, whether a write or the close at the end failed; the log keeps its
// record. A failed display has no summary to lose.
TEST_F(CliParallel, ASummaryLineStandardOutputDidNotTakeIsStatusEight) {
    const struct {
        std::vector<std::string> ports;
        const char* outputLost;
        const char* closeLost;
        int failWriteAt;
        int status;
        std::string said;
    } cases[] = {
        {{"/dev/ttyUSB0"},
         "No space left on device",
         "",
         0,
         cli::kExitRecordLost,
         "flashlyn-cli: cannot write standard output: No space left on device; the summary "
         "line of this download is lost\n"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"},
         "",
         "Input/output error",
         0,
         cli::kExitRecordLost,
         "flashlyn-cli: cannot write standard output: Input/output error\n"},
        {{"/dev/ttyUSB0"}, "No space left on device", "", 5, cli::kExitWriteFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputLost + std::string("|") + c.closeLost);
        NewPort();
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        comm.failWriteAt = c.failWriteAt;
        outputLost = c.outputLost;
        closeLost = c.closeLost;
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        std::vector<std::string> args = {"-q", "--log", "log.jsonl"};
        for (const std::string& port : c.ports) args.insert(args.end(), {"-p", port});
        EXPECT_EQ(Run(args), c.status);
        const std::size_t at = err.find("cannot write standard output");
        EXPECT_EQ(at == std::string::npos ? "" : err.substr(err.rfind('\n', at) + 1), c.said)
            << err;
        EXPECT_EQ(LogLines().size(), c.ports.size());
    }
}

// A log renamed or removed while the station runs (rotated) is followed:
// the next record goes to a new file under the log's name.
TEST_F(CliParallel, ALogRotatedBetweenDisplaysIsFollowed) {
    const std::filesystem::path log = logFolder.Path() / "log.jsonl";
    const std::filesystem::path old = logFolder.Path() / "log.jsonl.1";
    const struct {
        std::function<void()> rotate;
        bool kept;  // the first record is in the old file
    } rotations[] = {
        {[&] { std::filesystem::rename(log, old); }, true},
        {[&] { std::filesystem::remove(log); }, false},
    };
    for (const auto& [rotate, kept] : rotations) {
        SCOPED_TRACE(kept ? "renamed" : "removed");
        NewPort();
        std::filesystem::remove(log);
        std::filesystem::remove(old);
        ScriptedDevices devices(clock, comm);
        watch = &devices;
        comm.devices.clear();
        TwoDisplays(devices);
        devices.At(5500, rotate);
        EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0", "--log", "log.jsonl"}),
                  cli::kExitCompleted)
            << err;
        const std::vector<std::string> now = LogLines();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(Has(now[0], "\"start\":\"2026-12-15T15:40:43.0")) << now[0];
        std::ifstream rotated(old);
        std::string first, more;
        EXPECT_EQ(static_cast<bool>(std::getline(rotated, first)), kept);
        EXPECT_EQ(Has(first, "\"start\":\"2026-12-15T15:40:37.5"), kept) << first;
        EXPECT_FALSE(std::getline(rotated, more));
    }
}

// The port itself as the log would take each record as bytes for the
// display: refused before anything opens.
TEST_F(CliParallel, ThePortIsNoLog) {
    const std::vector<std::string> cases[] = {
        {"-p", "/dev/ttyUSB0", "--log", "/dev/ttyUSB0"},
        {"-p", "/dev/ttyUSB1", "-p", "/dev/ttyUSB0", "--log", "/dev/ttyUSB0"},
        {"--log", kPoleDisplayInterfacePath},
    };
    for (const auto& args : cases) {
        NewPort();
        EXPECT_EQ(Run(args), cli::kExitUsage);
        EXPECT_EQ(err, "flashlyn-cli: cannot write the log '" + args.back() +
                           "': is the display's port, not a file\n");
        EXPECT_TRUE(comm.events.empty());
    }
}

// A build with the placeholder unlock text says so at -V and as each
// download starts (each port's, each unit of a station), never the text.
TEST_F(CliParallel, APlaceholderBuildSaysSoAtTheVersionAndAtEachDownloadsStart) {
    const std::string note =
        "flashlyn-cli: this build talks only to the virtual display: its unlock text is the "
        "placeholder\n";
    const std::string unlock(std::begin(flashlyn_build::kUnlockText),
                             std::end(flashlyn_build::kUnlockText));
    const struct {
        std::vector<std::string> args;
        bool station;
        std::size_t downloads;  // the notes a placeholder build writes
    } cases[] = {
        {{"-V"}, false, 1},
        {{"-p", "/dev/ttyUSB0"}, false, 1},
        {{"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}, false, 2},
        {{"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0"}, true, 2},
    };
    for (const bool placeholder : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + (placeholder ? " placeholder" : ""));
            NewPort();
            comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
            ScriptedDevices devices(clock, comm);
            if (c.station) {
                watch = &devices;
                comm.devices.clear();
                devices.At(500, "/dev/ttyUSB0", true);
                devices.At(5000, "/dev/ttyUSB0", false);
                devices.At(6000, "/dev/ttyUSB0", true);
            }
            placeholderBuild = placeholder;
            EXPECT_EQ(Run(c.args), cli::kExitCompleted) << err;
            watch = nullptr;
            std::size_t notes = 0;
            for (std::size_t at = err.find(note); at != std::string::npos;
                 at = err.find(note, at + 1))
                ++notes;
            EXPECT_EQ(notes, placeholder ? c.downloads : 0u) << err;
            EXPECT_EQ(out.find("virtual display"), std::string::npos) << out;
            EXPECT_EQ(err.find(unlock), std::string::npos);
            // Before the download's first message.
            if (placeholder && c.args[0] == "-p") {
                EXPECT_EQ(err.rfind(note, 0), 0u) << err;
            }
        }
    }
}

// --- the station's line: patterns, totals, the count, the log's fields -----------

// A station started before any display: its patterns are matched again as
// devices come, each new match a port; a match that is another name of a
// port's device (a by-id link) is refused, and said once.
TEST_F(CliParallel, AStationsPatternsTakeEachDeviceThatComesLater) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    const CString byId = "/dev/serial/by-id/usb-VK_00A1";
    devices.At(500, "/dev/ttyUSB0", true);
    devices.At(600, byId, true);  // the first display's other name
    devices.At(3000, "/dev/ttyUSB1", true);
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        // "PREFIX*": the devices there now whose names start with PREFIX.
        p.expandPort = [&](const CString& pattern) {
            devices.Exists(CString());  // the script up to now
            std::vector<CString> found;
            const CString prefix = pattern.substr(0, pattern.find('*'));
            for (const CString& d : comm.devices)
                if (d.rfind(prefix, 0) == 0) found.push_back(d);
            return found;
        };
        p.portIdentity = [&](const CString& name) {
            return name == byId ? CString("/dev/ttyUSB0") : name;
        };
    };
    timers.interruptsAtMs = {60000};  // only should the station not end by itself
    EXPECT_EQ(
        Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB*", "-p", "/dev/serial/by-id/*"}),
        cli::kExitCompleted)
        << err;
    EXPECT_LT(clock.now, 60000u) << out << err;
    const auto bytes = BytesByPort(comm);
    EXPECT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes.at("/dev/ttyUSB0"), DownloadBytes(kept));
    EXPECT_EQ(bytes.at("/dev/ttyUSB1"), DownloadBytes(kept));
    const std::vector<std::string> said = Lines(err);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "flashlyn-cli: the port '" + byId +
                             "' is another name of '/dev/ttyUSB0', a port of the station "
                             "already; not taken"),
              1)
        << err;
    // Their folders are watched: the patterns, and each port taken.
    for (const char* path : {"/dev/ttyUSB*", "/dev/serial/by-id/*", "/dev/ttyUSB1"})
        EXPECT_NE(std::find(devices.watched.begin(), devices.watched.end(), path),
                  devices.watched.end())
            << path;
}

// --count counts completed displays: a failed one is flashed again and does
// not use up the batch. After each unit and under the table: the totals and
// the yield.
TEST_F(CliParallel, TheCountIsOfCompletedDisplaysAndTheTotalsFollowEachUnit) {
    DisplaysAt("/dev/ttyUSB0", {{500, 5000}, {6000, 10000}, {11000, 0}});
    comm.failWriteAt = 5;             // the first display fails in its lines
    timers.interruptsAtMs = {60000};  // only should the station not end by itself
    EXPECT_EQ(Run({"--wait", "--count", "2", "-q", "-p", "/dev/ttyUSB0"}), cli::kExitWriteFailed);
    EXPECT_TRUE(Has(out, "unit 3 on /dev/ttyUSB0: completed")) << out;
    EXPECT_FALSE(Has(out + err, "unit 4")) << out << err;
    // After each unit with the messages, and as the table's last line.
    std::vector<std::string> totals;
    for (const std::string& line : Lines(err))
        if (Has(line, " stopped; yield ")) totals.push_back(line);
    EXPECT_EQ(totals, (std::vector<std::string>{
                          "flashlyn-cli: 0 completed, 1 failed, 0 stopped; yield 0.0%",
                          "flashlyn-cli: 1 completed, 1 failed, 0 stopped; yield 50.0%",
                          "flashlyn-cli: 2 completed, 1 failed, 0 stopped; yield 66.7%",
                      }))
        << err;
    EXPECT_EQ(Lines(out).back(), "2 completed, 1 failed, 0 stopped; yield 66.7%") << out;
}

// In a pipe the station says when a port waits and when a display came; a
// path that is there but is no serial port is named once as such; a
// display that Ctrl-C stopped is neither completed nor failed.
TEST_F(CliParallel, InAPipeTheStationSaysWhatEachPortDoes) {
    ScriptedDevices& devices = DisplaysAt("/dev/ttyUSB0", {{500, 0}});
    devices.notPorts = {"/dev/null"};
    comm.openFailure = {fw::OpenFailure::Kind::NotAPort, fw::OpenFailure::Cause::Other, 0,
                        "is a character device of class mem, not a serial port", 0};
    timers.interruptsAtMs = {1200};  // in the first display's erase
    EXPECT_EQ(Run({"--wait", "-p", "/dev/ttyUSB0", "-p", "/dev/null"}), cli::kExitStopped);
    std::vector<std::string> said;
    for (const std::string& line : Lines(err))
        if ((line.rfind("/dev/ttyUSB0: flashlyn-cli: ", 0) == 0 && !Has(line, "this build")) ||
            line == "/dev/null: flashlyn-cli: waiting for a display" || Has(line, " stopped; yield "))
            said.push_back(line);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "/dev/ttyUSB0: flashlyn-cli: waiting for a display",
                        "/dev/null: flashlyn-cli: waiting for a display",
                        "/dev/ttyUSB0: flashlyn-cli: a display arrived",
                        "flashlyn-cli: 0 completed, 0 failed, 1 stopped; yield -",
                    }))
        << err;
    EXPECT_EQ(Lines(out).back(), "0 completed, 0 failed, 1 stopped; yield -") << out;
    const std::vector<std::string> errors = Lines(err);
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "/dev/null: flashlyn-cli: /dev/null is a character device of class mem, "
                         "not a serial port; no display there"),
              1)
        << err;
}

// A port named by its device (as Windows' usb: names are, here a name the
// platform resolves) is named so in its row and as the record's stable name;
// the record's port is the one the name led to.
TEST_F(CliParallel, APortNamedByItsDeviceKeepsThePortItWasOnInTheRecord) {
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.portStableNames = [](const std::vector<CString>& ports) {
            std::vector<fw::PortStableNames> names(ports.size());
            for (std::size_t i = 0; i < ports.size(); ++i)
                if (ports[i] == "dev:B7") names[i] = {"dev:B7", "B7", "/dev/ttyUSB4"};
            return names;
        };
    };
    comm.devices = {"dev:B7", "/dev/ttyUSB1"};
    EXPECT_EQ(Run({"-q", "-p", "dev:B7", "-p", "/dev/ttyUSB1", "--log", "log.jsonl"}),
              cli::kExitCompleted)
        << err;
    EXPECT_TRUE(Has(out, "flashlyn-cli: dev:B7: completed")) << out;
    EXPECT_TRUE(Has(out, "\ndev:B7 ")) << out;
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    if (Has(log[1], "B7")) std::swap(log[0], log[1]);
    EXPECT_TRUE(Has(log[0], "\"port\":\"/dev/ttyUSB4\",")) << log[0];
    EXPECT_TRUE(Has(log[0], "\"port_by_id\":\"dev:B7\",\"usb_serial\":\"B7\",")) << log[0];
    EXPECT_TRUE(Has(log[1], "\"port\":\"/dev/ttyUSB1\",")) << log[1];
    EXPECT_TRUE(Has(log[1], "\"port_by_id\":null,")) << log[1];
}

// Each record names its unit, the station and the port's stable names, and
// whether --force was given; a command set the checks refused is logged for
// each port it was meant for, though nothing was sent.
TEST_F(CliParallel, TheLogNamesTheUnitTheStationAndEveryRefusedAttempt) {
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.hostName = [] { return std::string("line3-\"pc\""); };
        p.portStableNames = [](const std::vector<CString>& ports) {
            std::vector<fw::PortStableNames> names(ports.size());
            for (std::size_t i = 0; i < ports.size(); ++i)
                if (ports[i] == "/dev/ttyUSB0")
                    names[i] = {"/dev/serial/by-id/usb-VK_00A1-if00", "00A1", ""};
            return names;
        };
    };
    EXPECT_EQ(
        Run({"-q", "--force", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--log", "log.jsonl"}),
        cli::kExitCompleted)
        << err;
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    std::sort(log.begin(), log.end(), [](const std::string& a, const std::string& b) {
        return Has(a, "ttyUSB0") && !Has(b, "ttyUSB0");
    });
    const std::string station = ",\"host\":\"line3-\\\"pc\\\"\",\"version\":\"";
    EXPECT_TRUE(Has(log[0], station)) << log[0];
    EXPECT_TRUE(Has(log[0],
                    "\",\"port_by_id\":\"/dev/serial/by-id/usb-VK_00A1-if00\","
                    "\"usb_serial\":\"00A1\",\"force\":true,"))
        << log[0];
    EXPECT_TRUE(Has(log[1], "\",\"port_by_id\":null,\"usb_serial\":null,\"force\":true,"))
        << log[1];
    EXPECT_FALSE(Has(log[0], "\"version\":\"\"")) << log[0];
    EXPECT_NE(Has(log[0], "\"unit\":1,"), Has(log[1], "\"unit\":1,")) << log[0] << log[1];
    EXPECT_NE(Has(log[0], "\"unit\":2,"), Has(log[1], "\"unit\":2,")) << log[0] << log[1];

    // A line the checks refuse: nothing opens, and the log holds both attempts.
    std::string bad = kept[3];
    bad[12] = 'G';
    files.Write("USA_V1.C1F", support::kAddressRecord + kept[0] + kept[1] + kept[2] + bad);
    std::filesystem::remove(logFolder.Path() / "log.jsonl");
    NewPort();
    comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--log", "log.jsonl"}),
              cli::kExitLoadFailed);
    EXPECT_TRUE(Opened().empty());
    log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& [line, port] : {std::pair{log[0], "/dev/ttyUSB0"}, {log[1], "/dev/ttyUSB1"}}) {
        EXPECT_TRUE(Has(line, std::string("\"port\":\"") + port + "\"")) << line;
        EXPECT_TRUE(Has(line, "\"bytes_written\":0,\"image_crc32\":null")) << line;
        EXPECT_TRUE(Has(line,
                        "\"result\":\"load failed\",\"exit_status\":4,\"reason\":\"USA_V1.C1F "
                        "line 5: "))
            << line;
        EXPECT_TRUE(Has(line,
                        "USA_V1.C1F: refused, nothing was sent; --force sends it as it is\","
                        "\"unit\":null,"))
            << line;
        EXPECT_TRUE(Has(line, "\"force\":false,")) << line;
    }

    // A display at the fixed path that is not there, or busy: a record too.
    files.Write("USA_V1.C1F", support::kAddressRecord + Join(kept));
    const struct {
        std::map<CString, std::uint32_t> held;
        std::set<CString> devices;
        std::string result;
    } starts[] = {{{}, {}, "\"result\":\"no display\",\"exit_status\":2,\"reason\":"},
                  {{{kPoleDisplayInterfacePath, 4242}},
                   {kPoleDisplayInterfacePath},
                   "in use by process 4242"}};
    for (const auto& c : starts) {
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        NewPort();
        comm.devices = c.devices;
        comm.heldElsewhere = c.held;
        EXPECT_NE(Run({"-q", "--log", "log.jsonl"}), cli::kExitCompleted);
        log = LogLines();
        ASSERT_EQ(log.size(), 1u) << err;
        EXPECT_TRUE(Has(log[0], "\"port\":" + codec::JsonString(kPoleDisplayInterfacePath)))
            << log[0];
        EXPECT_TRUE(Has(log[0], c.result)) << log[0];
        EXPECT_TRUE(Has(log[0], "\"bytes_written\":0,")) << log[0];
    }
}

}  // namespace
// A station on a terminal rings once for each display that failed, never for
// one that completed; --no-bell, or no terminal, rings none.
TEST_F(CliParallel, AStationOnATerminalRingsOnceForEachFailedDisplay) {
    const struct {
        bool terminal;
        std::vector<std::string> more;
        std::size_t rings;
    } cases[] = {{true, {}, 1}, {true, {"--no-bell"}, 0}, {false, {}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.more) + (c.terminal ? " terminal" : " pipe"));
        NewPort();
        ScriptedDevices devices(clock, comm);
        watch = &devices;
        comm.devices = {"/dev/ttyUSB0"};
        comm.failWriteAt = 5;  // the first display fails in its lines, the second completes
        devices.At(3000, "/dev/ttyUSB0", false);
        devices.At(3500, "/dev/ttyUSB0", true);
        timers.interruptsAtMs = {20000};
        terminal = c.terminal;
        std::vector<std::string> args = {"--wait", "-p", "/dev/ttyUSB0"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(Run(args), cli::kExitWriteFailed);
        EXPECT_TRUE(Has(out, "unit 2 on /dev/ttyUSB0: completed")) << out;
        EXPECT_EQ(static_cast<std::size_t>(std::count(err.begin(), err.end(), '\a')), c.rings)
            << err;
        EXPECT_EQ(out.find('\a'), std::string::npos) << out;
    }
}

// Escape sequences taken out: what the text shows as words.
std::string WithoutColours(std::string text) {
    for (std::size_t at; (at = text.find("\x1b[")) != std::string::npos;)
        text.erase(at, text.find('m', at) - at + 1);
    return text;
}

// On a terminal with colours, the rows and the table show each display's
// result green or red; the table's columns line up as without them.
TEST_F(CliParallel, TheRowsAndTheTableShowEachResultInItsColour) {
    std::string plainOut;
    for (const bool colours : {false, true}) {
        SCOPED_TRACE(colours ? "colours" : "no colours");
        NewPort();
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        comm.failWriteAt = 5;  // one of the two fails in its lines
        terminal = true;
        colour = colours;
        EXPECT_EQ(Run({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}), cli::kExitWriteFailed);
        if (!colours) {
            plainOut = out;
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
            continue;
        }
        EXPECT_TRUE(Has(out, "  \x1b[31mwrite failed\x1b[0m  ")) << out;
        EXPECT_TRUE(Has(out, "  \x1b[32mcompleted\x1b[0m     ")) << out;
        EXPECT_EQ(WithoutColours(out), plainOut);
        // The rows, on standard error.
        EXPECT_TRUE(Has(err, "\x1b[31mwrite failed\x1b[0m")) << err;
        EXPECT_TRUE(Has(err, "\x1b[32mdone\x1b[0m")) << err;
    }
}

// --usb-id: the USB devices the platform tells at each path, changed as a
// test's script runs; a path it has none for is no USB device.
class UsbDevices {
public:
    void Set(const CString& path, const CString& vendor, const CString& product,
             const CString& serial = CString()) {
        m_ids[path] = {vendor, product, serial};
    }
    std::function<fw::UsbIds(const CString&)> Hook(std::function<void()> before = {}) {
        return [this, before](const CString& path) {
            if (before) before();
            ++asked;
            const auto it = m_ids.find(path);
            return it == m_ids.end() ? fw::UsbIds() : it->second;
        };
    }
    int asked = 0;

private:
    std::map<CString, fw::UsbIds> m_ids;
};

std::size_t CountLines(const std::string& text, const std::string& part) {
    const std::vector<std::string> lines = Lines(text);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return Has(l, part); }));
}

// The refusal in words: what the device is, as much as the matches ask.
TEST(CliUsbId, ADeviceNotTheDisplaysIsSaidForWhatItIs) {
    const std::vector<cli::UsbIdMatch> matches = {*cli::ParseUsbId("16C0:05E1"),
                                                  *cli::ParseUsbId("0403:6001:VK0042")};
    UsbDevices usb;
    usb.Set("/dev/ttyACM0", "16c0", "05e1", "ANY");
    usb.Set("/dev/ttyACM1", "16C0", "05E1");  // ids as a system may write them
    usb.Set("/dev/ttyUSB0", "0403", "6001", "VK0042");
    usb.Set("/dev/ttyUSB1", "0403", "6001", "A600XYZ");
    usb.Set("/dev/ttyUSB2", "0403", "6001");
    usb.Set("/dev/ttyUSB3", "1a86", "7523", "A600XYZ");
    cli::Platform p;
    p.usbIdsOf = usb.Hook();
    const struct {
        CString port;
        std::string want;
    } cases[] = {
        {"/dev/ttyACM0", ""},
        {"/dev/ttyACM1", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/ttyUSB1",
         "/dev/ttyUSB1 is a USB 0403:6001 device with serial A600XYZ, not the display's; not "
         "opened"},
        {"/dev/ttyUSB2",
         "/dev/ttyUSB2 is a USB 0403:6001 device with no serial number, not the display's; not "
         "opened"},
        // No match of its ids asks for a serial: none is said.
        {"/dev/ttyUSB3", "/dev/ttyUSB3 is a USB 1a86:7523 device, not the display's; not opened"},
        {"/dev/pts/3", "/dev/pts/3 is no USB device, not the display's; not opened"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::UsbIdRefusal(p, matches, c.port), c.want) << c.port;

    // Without --usb-id nothing is asked.
    EXPECT_EQ(cli::UsbIdRefusal(p, {}, "/dev/pts/3"), "");
    // A path that is not there is left to its open, which says so.
    fake::VirtualClock clock;
    fake::FakeComm comm(&clock);
    ScriptedDevices devices(clock, comm);
    p.deviceWatch = &devices;
    usb.asked = 0;
    EXPECT_EQ(cli::UsbIdRefusal(p, matches, "/dev/pts/3"), "");
    EXPECT_EQ(usb.asked, 0);
    // A system that tells nothing refuses every port.
    p.usbIdsOf = nullptr;
    EXPECT_EQ(cli::UsbIdRefusal(p, matches, "/dev/pts/3"),
              "this system does not tell the USB device of /dev/pts/3; --usb-id cannot be checked");
}

// A station given --usb-id never opens a device at its path that is not the
// display's: it says so once for each time one comes, and flashes the
// display that comes there after it.
TEST_F(CliParallel, AStationNeverOpensADeviceNotTheDisplaysAndFlashesTheOneThatComesAfter) {
    const CString port = "/dev/ttyACM0";
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    UsbDevices usb;
    devices.At(500, [&] { usb.Set(port, "0403", "6001", "A600XYZ"); });  // a scanner
    devices.At(500, port, true);
    devices.At(3000, port, false);
    devices.At(3500, port, true);  // it again: another arrival
    devices.At(5000, port, false);
    devices.At(6000, [&] { usb.Set(port, "16c0", "05e1", "VK0042"); });
    devices.At(6000, port, true);
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.usbIdsOf = usb.Hook([&] { devices.Exists(CString()); });
    };
    timers.interruptsAtMs = {60000};  // only should the station not end by itself
    EXPECT_EQ(Run({"--wait", "--count", "1", "-p", port, "--usb-id", "16c0:05e1"}),
              cli::kExitCompleted)
        << err;
    EXPECT_LT(clock.now, 60000u) << err;
    for (const fake::CommEvent& e : comm.events) {
        if (e.kind == fake::CommEvent::Open || e.kind == fake::CommEvent::OpenFailed) {
            EXPECT_GE(e.time, 6000u) << "opened at " << e.time;
        }
    }
    EXPECT_EQ(BytesByPort(comm).at(port), DownloadBytes(kept));
    // Looked at on every poll, said once for each of its arrivals.
    EXPECT_GT(usb.asked, 4);
    EXPECT_EQ(CountLines(err,
                         "/dev/ttyACM0: flashlyn-cli: /dev/ttyACM0 is a USB 0403:6001 "
                         "device, not the display's; not opened"),
              2u)
        << err;
    // Each time it went, the port said it waits again: at the start, then twice.
    EXPECT_EQ(CountLines(err, "/dev/ttyACM0: flashlyn-cli: waiting for a display"), 3u) << err;
}

// A pattern's match that is not the display's is a row that says so, never
// opened, beside the display that the pattern takes as it comes.
TEST_F(CliParallel, APatternsMatchNotTheDisplaysIsARowThatSaysSo) {
    ScriptedDevices devices(clock, comm);
    watch = &devices;
    comm.devices.clear();
    UsbDevices usb;
    usb.Set("/dev/ttyACM0", "0403", "6001");
    usb.Set("/dev/ttyACM1", "16c0", "05e1", "VK0042");
    devices.At(500, "/dev/ttyACM0", true);
    devices.At(3000, "/dev/ttyACM1", true);
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.expandPort = [&](const CString& pattern) {
            devices.Exists(CString());  // the script up to now
            std::vector<CString> found;
            const CString prefix = pattern.substr(0, pattern.find('*'));
            for (const CString& d : comm.devices)
                if (d.rfind(prefix, 0) == 0) found.push_back(d);
            return found;
        };
        p.usbIdsOf = usb.Hook();
    };
    terminal = true;
    width = 120;
    timers.interruptsAtMs = {60000};
    EXPECT_EQ(Run({"--wait", "--count", "1", "-p", "/dev/ttyACM*", "--usb-id", "16c0:05e1"}),
              cli::kExitCompleted)
        << err;
    EXPECT_EQ(Opened(), std::vector<CString>(Opened().size(), "/dev/ttyACM1"));
    EXPECT_FALSE(Opened().empty());
    EXPECT_EQ(BytesByPort(comm).at("/dev/ttyACM1"), DownloadBytes(kept));
    // On the row of its own, and once among the lines above the rows.
    const std::string line =
        "/dev/ttyACM0 is a USB 0403:6001 device, not the display's; not opened";
    EXPECT_TRUE(Has(err, "/dev/ttyACM0  is a USB 0403:6001 device, not the display's; not opened"))
        << err;
    EXPECT_EQ(CountLines(err, "/dev/ttyACM0: flashlyn-cli: " + line), 1u) << err;
}

// Without --wait a port refused is a download that did not happen: its
// record and summary say why, as for a port that could not be opened, and
// the port that matched is flashed.
TEST_F(CliParallel, ARunRefusesThePortNotTheDisplaysAndFlashesTheOther) {
    comm.devices = {"/dev/ttyUSB0", "/dev/ttyACM0"};
    UsbDevices usb;
    usb.Set("/dev/ttyUSB0", "0403", "6001", "A600XYZ");
    usb.Set("/dev/ttyACM0", "16c0", "05e1", "VK0042");
    configure = [&](cli::Platform& p) { p.usbIdsOf = usb.Hook(); };
    EXPECT_EQ(Run({"-p", "/dev/ttyUSB0", "-p", "/dev/ttyACM0", "--usb-id", "16c0:05e1:VK0042",
                   "--log", "log.jsonl"}),
              cli::kExitPortFailed)
        << err;
    EXPECT_EQ(Opened(), std::vector<CString>(Opened().size(), "/dev/ttyACM0"));
    EXPECT_EQ(BytesByPort(comm).at("/dev/ttyACM0"), DownloadBytes(kept));
    const std::string line =
        "/dev/ttyUSB0 is a USB 0403:6001 device, not the display's; not opened";
    EXPECT_EQ(CountLines(err, "/dev/ttyUSB0: flashlyn-cli: " + line), 1u) << err;
    EXPECT_TRUE(Has(out, "/dev/ttyUSB0  open failed")) << out;
    EXPECT_TRUE(Has(out, "/dev/ttyACM0  completed")) << out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    const std::string& refused = Has(log[0], "ttyUSB0") ? log[0] : log[1];
    EXPECT_TRUE(Has(refused, "\"port\":\"/dev/ttyUSB0\"")) << refused;
    EXPECT_TRUE(Has(refused, "\"result\":\"open failed\",\"exit_status\":5")) << refused;
    EXPECT_TRUE(Has(refused, "\"reason\":\"" + line + "\"")) << refused;
    EXPECT_TRUE(Has(refused, "\"bytes_written\":0")) << refused;
}

// The fixed path is checked as any port is: a device there that is not the
// display's is not opened, not even by the start-up's look for it; the
// display's is flashed. A system that tells nothing of USB devices ends the
// run at once. On Windows the fixed path is the display's own driver
// interface, no COM port: it is never checked.
TEST_F(CliParallel, TheFixedPathIsCheckedAndASystemThatTellsNothingEndsTheRun) {
#ifdef _WIN32
    const bool checked = false;
#else
    const bool checked = true;
#endif
    UsbDevices usb;
    bool told = true;
    configure = [&](cli::Platform& p) {
        if (told) p.usbIdsOf = usb.Hook();
    };
    const struct {
        const char* what;
        CString vendor;  // of the device at the fixed path; "": no USB device
        bool told;
        int status;
        std::string line;
    } cases[] = {
        {"the display", "16c0", true, cli::kExitCompleted, ""},
        {"a modem", "1546", true, cli::kExitPortFailed,
         "flashlyn-cli: /dev/vkpdx is a USB 1546:05e1 device, not the display's; not opened"},
        {"no USB device", "", true, cli::kExitPortFailed,
         "flashlyn-cli: /dev/vkpdx is no USB device, not the display's; not opened"},
        {"a system that tells nothing", "16c0", false, cli::kExitUsage,
         "flashlyn-cli: this system does not tell the USB device of /dev/vkpdx; --usb-id cannot "
         "be checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPort();
        usb = UsbDevices();
        if (!c.vendor.empty()) usb.Set(kPoleDisplayInterfacePath, c.vendor, "05e1");
        told = c.told;
        EXPECT_EQ(Run({"--usb-id", "16c0:05e1"}), checked ? c.status : cli::kExitCompleted) << err;
        if (!checked) {
            EXPECT_EQ(usb.asked, 0);
        }
        if (!checked || c.status == cli::kExitCompleted) {
            EXPECT_EQ(BytesByPort(comm).at(kPoleDisplayInterfacePath), DownloadBytes(kept));
            continue;
        }
        EXPECT_TRUE(Opened().empty()) << err;
        EXPECT_EQ(CountLines(err, c.line), 1u) << err;
    }
}

}  // namespace cli_test
