// flashlyn-cli's words when the port does not open or cannot be locked, and
// a relative --port beside --dir, on the recording port.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/exit_status.h"
#include "cli/open_failure.h"
#include "cli/run_cli.h"
#include "link/enum_interfaces.h"
#include "platform/posix/posix_files.h"
#include "tests/fakes/fake_comm.h"
#include "tests/unit/command_set_folder.h"
#include "tests/unit/posix/cli_run_fixture.h"
#include "tests/unit/posix/cli_test_support.h"

namespace {

using fake::CommEvent;
using Kind = fw::OpenFailure::Kind;
using Cause = fw::OpenFailure::Cause;

// The message as it appears on the error stream, with a line feed added. The tests put their
// expected detail line straight after it.
const char kOpenFailed[] = "Can't open the communication port\n";
const char kCompleted[] = "Firmware downloading completed !\n";

// Builds the failure the fake port reports. The kind selects the form of the printed line, the
// cause selects the hint, and the text is the system's wording. The codes used below are Linux
// errno values, such as 13 for permission denied.
fw::OpenFailure Failure(Kind kind, Cause cause, std::uint32_t code, const char* text) {
    fw::OpenFailure failure;
    failure.kind = kind;
    failure.cause = cause;
    failure.code = code;
    failure.text = text;
    return failure;
}

// The smallest set these tests need: two data records and an end record, enough for a download to
// run to completion.
std::string OneSet() {
    return cli_test::DataRecord(0x0100) + cli_test::DataRecord(0x0110) + cli_test::kEndRecord;
}

// Runs the whole command-line program against the recording port, with real files in a working
// folder and virtual time, and collects its two output streams as strings.
class CliPort : public ::testing::Test {
protected:
    CliPort() {
        comm.devices = {kPoleDisplayInterfacePath, "/dev/ttyUSB3"};
        folder.Write("USA_V1.C1F", OneSet());
    }

    // The platform is built anew for each run, but over the same fakes and strings. Events and
    // output therefore pile up until a test clears them.
    int Run(const std::vector<std::string>& args) {
        cli::Platform p = cli_test::TestPlatform(comm, files, timers, out, err);
        return cli::RunCli(args, p);
    }

    // Counts refused opens too, so an empty result means that the program never even tried to open
    // a port.
    std::vector<CString> Opened() const {
        std::vector<CString> names;
        for (const CommEvent& e : comm.events)
            if (e.kind == CommEvent::Open || e.kind == CommEvent::OpenFailed)
                names.push_back(e.name);
        return names;
    }

    cmdset_test::WorkingFolder folder;
    // Declared before comm and timers, which take its address: members are constructed in this
    // order and destroyed in reverse, so the clock outlives both.
    fake::VirtualClock clock;
    fake::FakeComm comm{&clock};
    posix::PosixFileApi files;
    fake::VirtualTimerHost timers{&clock};
    std::string out, err;
};

TEST_F(CliPort, APortAnotherProcessHoldsExitsFiveNamingIt) {
    // Maps the port to the id of the process that holds its lock. The lock file in the message is
    // named after the last part of the path, so /dev/ttyUSB3 gives LCK..ttyUSB3.
    comm.heldElsewhere["/dev/ttyUSB3"] = 4242;
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, std::string(kOpenFailed) +
                       "flashlyn-cli: /dev/ttyUSB3: in use by process 4242 "
                       "(lock file /var/lock/LCK..ttyUSB3)\n");
    // The lock is tried before the port is opened, so a port in use by someone else sees neither
    // an open nor a byte.
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(comm.Written().empty());
}

TEST_F(CliPort, AFailedOpenIsFollowedByItsReasonAndAHint) {
    const struct {
        const char* name;
        fw::OpenFailure failure;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"permission denied",
         Failure(Kind::System, Cause::Denied, 13, "Permission denied"),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: Permission denied; add the user to the port's group, dialout "
         "on most systems (sudo usermod -aG dialout $USER, then log in again)\n"},
        {"no such device",
         Failure(Kind::System, Cause::Missing, 2, "No such file or directory"),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: No such file or directory; is the display connected, and is "
         "this its name? ls /dev/serial/by-id/ lists the serial ports\n"},
        {"busy",
         Failure(Kind::System, Cause::Busy, 16, "Device or resource busy"),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: Device or resource busy; another program has the port open; "
         "end it and try again\n"},
        {"no hint",
         Failure(Kind::System, Cause::Other, 5, "Input/output error"),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: Input/output error\n"},
        {"not a port",
         Failure(Kind::NotAPort, Cause::Other, 0, "is a regular file, not a serial port"),
         {"--port", "/tmp/firmware.bin"},
         "flashlyn-cli: /tmp/firmware.bin: is a regular file, not a serial port\n"},
        {"held open",
         Failure(Kind::InUse, Cause::Busy, 0, ""),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: in use by another program\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake drops the previous failure and events. It also drops the devices set in the
        // constructor, which these cases don't need, since each open is meant to fail.
        comm = fake::FakeComm(&clock);
        comm.openFailure = c.failure;
        err.clear();
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        EXPECT_EQ(Run(args), cli::kExitPortFailed);
        // The general message comes first and the line with the reason second. A cause of Other
        // adds no hint, and a port held by an unknown process is reported without a process number
        // or lock file.
        EXPECT_EQ(err, kOpenFailed + c.line);
        EXPECT_TRUE(comm.Written().empty());
    }
}

TEST_F(CliPort, TheDisplayGoneAfterTheProbeNamesTheUdevRule) {
    // Without --port the program looks for the display first, and that probe is open number 1.
    // Failing number 2 makes the display vanish between being found and being used.
    comm.failOpenAt = 2;  // the probe opens first, then the entry command
    EXPECT_EQ(Run({"--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, std::string(kOpenFailed) +
                       "flashlyn-cli: /dev/vkpdx: No such file or directory; is the display "
                       "connected? check the udev rule that names it /dev/vkpdx, or give its "
                       "port with --port\n");
}

TEST_F(CliPort, ALineSetUpThePortRefusesIsSaid) {
    comm.devices.insert("COM3");  // a name beginning with C gets the line set-up
    // The open itself succeeds here and the set-up after it fails. The general message and the
    // status are the same as for a failed open; only the second line tells them apart.
    comm.failSetState = true;
    EXPECT_EQ(Run({"--port", "COM3", "--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, std::string(kOpenFailed) +
                       "flashlyn-cli: COM3: the port refused the serial line set-up\n");
}

TEST_F(CliPort, NoLockPossibleIsAWarningAndTheDownloadGoesOn) {
    comm.locksUnavailable = true;
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitCompleted);
    // The warning comes before the completion message, and --quiet holds back neither of them.
    EXPECT_EQ(err,
              "flashlyn-cli: warning: /dev/ttyUSB3 is not locked against other programs: cannot "
              "create /var/lock/LCK..x: Permission denied (FLASHLYN_LOCK_DIR names another lock "
              "directory)\n" +
                  std::string(kCompleted));
    EXPECT_FALSE(comm.Written().empty());
}

TEST_F(CliPort, ARelativePortIsFromTheStartDirectoryNotFromDir) {
    folder.MakeFolder("sets");
    folder.Write("sets/EU_V1.C1F", OneSet());
    // Read before any run, because the expected port names are built from it and the test returns
    // to it after the runs with --dir.
    const std::string start = std::filesystem::current_path().string();
    // Only the absolute names exist, so a relative name handed on as typed, or one resolved
    // against "sets", would fail to open and the run would not complete.
    comm.devices = {start + "/pty", start + "/dev/pty"};
    for (const char* typed : {"./pty", "pty", ".//pty"}) {
        SCOPED_TRACE(typed);
        comm.events.clear();
        err.clear();
        ASSERT_EQ(Run({"--dir", "sets", "--port", typed, "--quiet"}), cli::kExitCompleted) << err;
        // Checked first, because the loop after it would pass without testing anything if no port
        // had been opened.
        EXPECT_FALSE(Opened().empty());
        for (const CString& name : Opened()) EXPECT_EQ(name, start + "/pty");
        // Back to the start directory, from which the next case must find "sets" and resolve its
        // port.
        std::filesystem::current_path(start);
    }
    comm.events.clear();
    ASSERT_EQ(Run({"--dir", "sets", "--port", "dev/pty", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, start + "/dev/pty");
    std::filesystem::current_path(start);

    // Without --dir it stays as typed; an absolute one always does.
    comm.devices = {"pty", "/dev/ttyUSB3"};
    comm.events.clear();
    ASSERT_EQ(Run({"--port", "pty", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, "pty");
    comm.events.clear();
    ASSERT_EQ(Run({"--dir", "sets", "--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, "/dev/ttyUSB3");
}

TEST(CliPortNames, PortFromStartDirectory) {
    // The path is worked out from the text alone. Leading "./" parts and surplus slashes go, and a
    // start that already ends in a slash gets no second one, but ".." is kept as it stands. An
    // empty port stays empty, so a port that was not given does not turn into the start directory,
    // and an empty start leaves the port as typed.
    const struct {
        const char* port;
        const char* start;
        const char* result;
    } cases[] = {
        {"pty", "/home/op", "/home/op/pty"},
        {"./pty", "/home/op", "/home/op/pty"},
        {"././/pty", "/home/op/", "/home/op/pty"},
        {"../dev/pty", "/home/op", "/home/op/../dev/pty"},
        {"/dev/ttyUSB0", "/home/op", "/dev/ttyUSB0"},
        {"pty", "", "pty"},
        {"", "/home/op", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::PortFromStartDirectory(c.port, c.start), c.result) << c.port;
}

}  // namespace
