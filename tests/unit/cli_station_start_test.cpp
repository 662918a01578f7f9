// A station whose patterns match nothing at its start says what it waits
// for, and whether the pattern's folder is there at all; it goes on
// watching, and a display that appears later is flashed.
#include <gtest/gtest.h>

#include <set>

#include "tests/unit/support/station_fixture.h"

namespace {

using cli_test::CliParallel;
using cli_test::ScriptedDevices;

class CliStationStart : public CliParallel {
protected:
    CliStationStart() : devices(clock, comm) {
        watch = &devices;
        comm.devices.clear();
        const auto base = configure;
        configure = [this, base](cli::Platform& p) {
            base(p);
            // "PREFIX*": the devices there now whose names start with PREFIX.
            p.expandPort = [this](const CString& pattern) {
                devices.Exists(CString());  // the script up to now
                std::vector<CString> found;
                const CString prefix = pattern.substr(0, pattern.find('*'));
                for (const CString& d : comm.devices)
                    if (d.rfind(prefix, 0) == 0) found.push_back(d);
                return found;
            };
            p.isFolder = [this](const CString& path) { return folders.count(path) != 0; };
        };
    }
    std::vector<std::string> StartLines() const {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = err.substr(at, end - at);
            if (line.rfind("flashlyn-cli: waiting for a display at ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }
    ScriptedDevices devices;
    std::set<CString> folders = {"/", "/dev", "/dev/serial"};
};

TEST_F(CliStationStart, EachPatternThatMatchesNothingYetIsSaidOnceWithItsFolder) {
    const struct {
        const char* name;
        std::vector<std::string> patterns;
        std::vector<std::string> lines;
    } cases[] = {
        {"a folder that is there",
         {"/dev/ttyUSB*"},
         {"flashlyn-cli: waiting for a display at /dev/ttyUSB*: nothing there matches yet"}},
        {"a folder that is not",
         {"/nosuchdir/tty*"},
         {"flashlyn-cli: waiting for a display at /nosuchdir/tty*: the folder /nosuchdir does "
          "not exist: nothing can appear there until it does"}},
        {"one not there below one that is",
         {"/dev/serial/by-id/usb-*", "/dev/ttyACM*"},
         {"flashlyn-cli: waiting for a display at /dev/serial/by-id/usb-*: the folder "
          "/dev/serial/by-id does not exist: nothing can appear there until it does",
          "flashlyn-cli: waiting for a display at /dev/ttyACM*: nothing there matches yet"}},
        {"one that matches already says nothing", {"/dev/ttyS*"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewPort();
        comm.devices = {"/dev/ttyS0"};
        // The first display comes under the first pattern, and is flashed.
        const std::string first = c.patterns[0].substr(0, c.patterns[0].find('*')) + "0";
        if (first != "/dev/ttyS0") devices.At(clock.now + 2000, first, true);
        timers.interruptsAtMs = {clock.now + 60000};  // only should the station not end
        std::vector<std::string> args = {"--wait", "--count", "1", "-q"};
        for (const std::string& p : c.patterns) args.insert(args.end(), {"-p", p});
        EXPECT_EQ(Run(args), cli::kExitCompleted) << err;
        EXPECT_EQ(StartLines(), c.lines) << err;
        // Said at the start, before the display that came later.
        if (!c.lines.empty()) {
            EXPECT_EQ(err.find(c.lines[0]), 0u) << err;
        }
        EXPECT_TRUE(out.find("unit 1 on " + first + ": completed") != std::string::npos) << out;
    }
}

// Patterns are a station's alone: a single run on a port that is not there
// fails as ever, with no line of waiting.
TEST_F(CliStationStart, ARunWithoutWaitSaysNothingOfWaiting) {
    EXPECT_NE(Run({"-q", "-p", "/dev/ttyUSB*"}), cli::kExitCompleted);
    EXPECT_TRUE(StartLines().empty()) << err;
}

}  // namespace
