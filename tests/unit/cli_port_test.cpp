// flashlyn-cli's words when the port does not open or cannot be locked, and
// a relative --port beside --dir, on the recording port.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/base/port_names.h"
#include "cli/report/open_failure.h"
#include "tests/unit/support/cli_run_fixture.h"

namespace {

using Kind = fw::OpenFailure::Kind;
using Cause = fw::OpenFailure::Cause;

// The failing runs below print this message first and then one line beginning with the program's
// name, so most tests compare err with kOpenFailed plus that line. It is set up by a call during
// static initialisation, outside any test.
const std::string kOpenFailed = support::MessageLine(MSG_OPEN_FAILED);

// In the cases below, code carries the system's error number when kind is System and 0 otherwise.
// The expected lines show text, not the number, so a wrong code here would not change them.
fw::OpenFailure Failure(Kind kind, Cause cause, std::uint32_t code, const char* text) {
    fw::OpenFailure failure;
    failure.kind = kind;
    failure.cause = cause;
    failure.code = code;
    failure.text = text;
    return failure;
}

// Two data records, at 0x0100 and 0x0110, closed by the end record: enough for a run whose port
// opens to end with MSG_COMPLETED.
std::string OneSet() {
    return support::DataRecord(0x0100) + support::DataRecord(0x0110) + support::kEndRecord;
}

class CliPort : public cli_test::CliRun {
protected:
    CliPort() {
        // Both ports exist from the start, so a failure comes from what a test sets itself.
        // AFailedOpenIsFollowedByItsReasonAndAHint replaces comm whole and loses these two names.
        comm.devices = {kPoleDisplayInterfacePath, "/dev/ttyUSB3"};
        // The runs without --dir do not name a set on the command line; this is the one they find.
        files.Write("USA_V1.C1F", OneSet());
    }
};

TEST_F(CliPort, APortAnotherProcessHoldsExitsFiveNamingIt) {
    // The process id set here comes back in the message, and the lock file's name is built from
    // the last part of the path: /dev/ttyUSB3 gives LCK..ttyUSB3.
    comm.heldElsewhere["/dev/ttyUSB3"] = 4242;
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, kOpenFailed +
                       "flashlyn-cli: /dev/ttyUSB3: in use by process 4242 "
                       "(lock file /var/lock/LCK..ttyUSB3)\n");
    // The lock is looked at before the open, so a held port is neither opened nor written to.
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(comm.Written().empty());
}

TEST_F(CliPort, TheStartUpLeavesADisplayAnotherProcessDownloadsToAndExitsFive) {
    // Without --port the start-up looks for the display at its fixed path:
    // by its lock, without opening it, while another process holds that.
    comm.heldElsewhere[kPoleDisplayInterfacePath] = 4242;
    EXPECT_EQ(Run({"--quiet"}), cli::kExitPortFailed);
    // rfind from position 0 matches only at the beginning, so this is a starts-with test. What
    // follows the parenthesis is not compared.
    EXPECT_EQ(err.rfind(kOpenFailed + "flashlyn-cli: " + kPoleDisplayInterfacePath +
                            ": in use by process 4242 (",
                        0),
              0u)
        << err;
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(comm.Written().empty());
}

// The failure's text holds a raw escape byte, which must come out as the four characters \x1b so
// that a terminal does not act on it. With no process id known, the holder becomes "another
// program" and the text goes into the parentheses.
TEST(CliPortLines, TheLockFileOfAHolderIsShownNeverObeyed) {
    const fw::OpenFailure failure = Failure(
        Kind::InUse, Cause::Other, 0, "lock file /tmp/a\x1b[2Jb/LCK..pts_0 holds no process id");
    EXPECT_EQ(cli::OpenFailureLine("/dev/pts/0", failure, false),
              "/dev/pts/0: in use by another program (lock file /tmp/a\\x1b[2Jb/LCK..pts_0 "
              "holds no process id)");
}

TEST_F(CliPort, AFailedOpenIsFollowedByItsReasonAndAHint) {
    // For a System failure the cause picks the hint after the semicolon, and Other gets none. Kind
    // goes before cause: the "held open" row has cause Busy but kind InUse, so it lacks the "end
    // it and try again" hint. Its empty text also drops the parentheses.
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
#ifndef _WIN32  // the hint names the system's own list of ports
        {"no such device",
         Failure(Kind::System, Cause::Missing, 2, "No such file or directory"),
         {"--port", "/dev/ttyS9"},
         "flashlyn-cli: /dev/ttyS9: No such file or directory; is the display connected, and is "
         "this its name? ls /dev/serial/by-id/ lists the serial ports\n"},
#endif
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
        // Assigning a new fake clears what earlier rows recorded, while the comm object itself
        // stays in place for whatever refers to it.
        comm = fake::FakeComm(&clock);
        comm.openFailure = c.failure;
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        EXPECT_EQ(Run(args), cli::kExitPortFailed);
        // An exact comparison inside the loop: err must hold the output of this row's run alone.
        EXPECT_EQ(err, kOpenFailed + c.line);
        EXPECT_TRUE(comm.Written().empty());
    }
}

TEST_F(CliPort, ALineSetUpThePortRefusesIsSaid) {
    // COM3 must be a known device for the run to get past the open and reach the set-up that
    // fails.
    comm.devices.insert("COM3");  // a name beginning with C gets the line set-up
    comm.failSetState = true;
    EXPECT_EQ(Run({"--port", "COM3", "--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, kOpenFailed + "flashlyn-cli: COM3: the port refused the serial line set-up\n");
}

#ifndef _WIN32
// The words of a POSIX system: its device names, lock files and paths.

TEST_F(CliPort, TheDisplayGoneAfterTheProbeNamesTheUdevRule) {
    comm.failOpenAt = 2;  // the probe opens first, then the entry command
    // With no --port given, the same "No such file or directory" ends in advice on the udev rule,
    // not in the by-id listing that a port named by the user gets.
    EXPECT_EQ(Run({"--quiet"}), cli::kExitPortFailed);
    EXPECT_EQ(err, kOpenFailed +
                       "flashlyn-cli: /dev/vkpdx: No such file or directory; is the display "
                       "connected? check the udev rule that names it /dev/vkpdx, or give its "
                       "port with --port\n");
}

TEST_F(CliPort, NoLockPossibleIsAWarningAndTheDownloadGoesOn) {
    comm.locksUnavailable = true;
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitCompleted);
    // The warning comes out despite --quiet, before the closing message, and leaves the exit code
    // at completed.
    EXPECT_EQ(err,
              "flashlyn-cli: warning: /dev/ttyUSB3 is not locked against other programs: cannot "
              "create /var/lock/LCK..x: Permission denied (FLASHLYN_LOCK_DIR names another lock "
              "directory)\n" +
                  support::MessageLine(MSG_COMPLETED));
    // Bytes on the port show that the download really ran without the lock.
    EXPECT_FALSE(comm.Written().empty());
}

TEST_F(CliPort, ARelativePortIsFromTheStartDirectoryNotFromDir) {
    files.MakeFolder("sets");
    files.Write("sets/EU_V1.C1F", OneSet());
    // The program starts in the process's working directory; --dir moves
    // only the files' working directory, which goes back after each run.
    const std::string start = std::filesystem::current_path().string();
    // Receives the reason when ChangeDirectory fails.
    std::string why;
    comm.devices = {start + "/pty", start + "/dev/pty"};
    // Three spellings of one port: a leading "./" and doubled slashes drop out, so each must open
    // start + "/pty".
    for (const char* typed : {"./pty", "pty", ".//pty"}) {
        SCOPED_TRACE(typed);
        // Opened() must list this pass's opens only.
        comm.events.clear();
        ASSERT_EQ(Run({"--dir", "sets", "--port", typed, "--quiet"}), cli::kExitCompleted) << err;
        // Without this check the loop on the next line would pass on an empty list.
        EXPECT_FALSE(Opened().empty());
        for (const CString& name : Opened()) EXPECT_EQ(name, start + "/pty");
        // --dir has left the fake files inside sets. Without going back, the next "--dir sets"
        // would be looked up from there.
        ASSERT_TRUE(files.ChangeDirectory(fake::MemoryFiles::kRoot, why));
    }
    comm.events.clear();
    // A slash inside the name does not make it absolute: "dev/pty" becomes start + "/dev/pty", not
    // /dev/pty.
    ASSERT_EQ(Run({"--dir", "sets", "--port", "dev/pty", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, start + "/dev/pty");
    ASSERT_TRUE(files.ChangeDirectory(fake::MemoryFiles::kRoot, why));

    // Without --dir it stays as typed; an absolute one always does.
    comm.devices = {"pty", "/dev/ttyUSB3"};
    comm.events.clear();
    ASSERT_EQ(Run({"--port", "pty", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, "pty");
    comm.events.clear();
    ASSERT_EQ(Run({"--dir", "sets", "--port", "/dev/ttyUSB3", "--quiet"}), cli::kExitCompleted);
    for (const CString& name : Opened()) EXPECT_EQ(name, "/dev/ttyUSB3");
}
#endif

// The start directory is joined with exactly one slash, so "././/pty" from "/home/op/" gives
// "/home/op/pty". A ".." is kept as typed, not folded. An absolute port, an empty start or an
// empty port leaves the port unchanged.
TEST(CliPortNames, PortFromStartDirectory) {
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

// Two names of one device that come in the same look: the first becomes a
// port, the second is refused as its other name, and only once.
TEST(CliPortNames, AStationsMatchesOfOneLookAreToldApartByDevice) {
    std::vector<CString> present;
    cli::Platform platform;
    platform.expandPort = [&](const CString& pattern) {
        std::vector<CString> found;
        const CString prefix = pattern.substr(0, pattern.find('*'));
        for (const CString& d : present)
            if (d.rfind(prefix, 0) == 0) found.push_back(d);
        return found;
    };
    platform.portIdentity = [](const CString& name) {
        return name == "/dev/serial/by-id/usb-VK_7" ? CString("/dev/ttyUSB7") : name;
    };
    cli::PortNames names(platform);
    std::string refusal;
    ASSERT_TRUE(names.Resolve({"/dev/ttyUSB*", "/dev/serial/by-id/*"}, true, "", refusal));
    EXPECT_TRUE(names.Ports().empty());
    ASSERT_EQ(names.Patterns().size(), 2u);

    present = {"/dev/ttyUSB7", "/dev/serial/by-id/usb-VK_7"};
    const std::vector<cli::PortMatch> first = names.MatchAgain({});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "/dev/ttyUSB7");
    EXPECT_FALSE(first[0].sameAs);
    EXPECT_EQ(first[1].name, "/dev/serial/by-id/usb-VK_7");
    ASSERT_TRUE(first[1].sameAs);
    EXPECT_EQ(*first[1].sameAs, 0u);
    // Looked at again with the port taken: nothing new, the refusal not repeated.
    EXPECT_TRUE(names.MatchAgain({"/dev/ttyUSB7"}).empty());

    // Without a station the same two names refuse the run.
    cli::PortNames once(platform);
    EXPECT_FALSE(once.Resolve({"/dev/ttyUSB7", "/dev/serial/by-id/usb-VK_7"}, false, "", refusal));
    EXPECT_EQ(refusal,
              "the ports '/dev/ttyUSB7' and '/dev/serial/by-id/usb-VK_7' are one device, named twice");
}

// A usb: name is Windows' name of a port by its device: Linux refuses it and
// says what to use instead; on Windows it is a port, and it and the COM port
// its device is on are one device named twice.
TEST(CliPortNames, AUsbNameIsAPortOnWindowsOnly) {
    cli::Platform platform;
    platform.portIdentity = [](const CString& name) {
        return name == "usb:0403:6001:B7" ? CString("COM4") : name;
    };
    cli::PortNames names(platform);
    std::string refusal;
#ifdef _WIN32
    ASSERT_TRUE(names.Resolve({"usb:0403:6001:B7"}, true, "", refusal));
    EXPECT_EQ(names.Ports(), std::vector<CString>{"usb:0403:6001:B7"});
    EXPECT_FALSE(names.Resolve({"usb:0403:6001:B7", "COM4"}, false, "", refusal));
    EXPECT_EQ(refusal, "the ports 'usb:0403:6001:B7' and 'COM4' are one device, named twice");
    EXPECT_FALSE(names.Resolve({"COM4", "usb:0403:61"}, true, "", refusal));
    EXPECT_EQ(refusal,
              "the port 'usb:0403:61' is no usb: name: usb:VID:PID or usb:VID:PID:SERIAL, the ids "
              "as four hex digits");
#else
    EXPECT_FALSE(names.Resolve({"/dev/ttyUSB0", "USB:0403:6001"}, true, "/home/op", refusal));
    EXPECT_EQ(refusal,
              "the port 'USB:0403:6001' is a usb: name, which only Windows resolves; on Linux, "
              "name the port by /dev/serial/by-id/...");
#endif
}
