// What the POSIX port refuses before anything is sent: names that are no
// terminal, the program's own terminal, consoles and the pseudo-terminal
// multiplexer; which device a name is; and the reason it keeps for every
// open that fails.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>

#include "platform/posix/port_checks.h"
#include "platform/posix/posix_comm.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using posix_test::ListeningSocket;
using posix_test::Pty;
using posix_test::ScratchFolder;
using Kind = fw::OpenFailure::Kind;
using Cause = fw::OpenFailure::Cause;

TEST(PosixPortChecks, NamesThatAreNoTerminalAreRefusedUntouched) {
    ScratchFolder folder;
    folder.Write("firmware.bin", "unchanged");
    chmod(folder.Path("firmware.bin").c_str(), 0644);
    folder.Write("read-only.bin", "unchanged");
    chmod(folder.Path("read-only.bin").c_str(), 0444);
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0644), 0);
    ListeningSocket socket(folder.Path("socket"));
    ASSERT_GE(socket.fd, 0);
    folder.MakeFolder("folder");

    const struct {
        std::string name;
        const char* reason;
    } cases[] = {
        {folder.Path("firmware.bin"), "is a regular file, not a serial port"},
        {folder.Path("read-only.bin"), "is a regular file, not a serial port"},
        {folder.Path("fifo"), "is a FIFO (named pipe), not a serial port"},
        {folder.Path("socket"), "is a socket, not a serial port"},
        {folder.Path("folder"), "is a directory, not a serial port"},
        {"/dev/null", "is a character device but not a terminal, so not a serial port"},
        {"/dev/full", "is a character device but not a terminal, so not a serial port"},
    };
    // What the FIFO gets would wait here.
    const int fifoReader = open(folder.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    posix::PosixCommApi api(folder.MakeFolder("locks"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api.OpenExclusive(c.name), fw::kInvalidPort);
        const fw::OpenFailure failure = api.LastOpenFailure();
        EXPECT_EQ(failure.kind, Kind::NotAPort);
        EXPECT_EQ(failure.text, c.reason);
    }
    EXPECT_EQ(folder.Read("firmware.bin"), "unchanged");
    EXPECT_EQ(folder.Read("read-only.bin"), "unchanged");
    char byte;
    EXPECT_EQ(read(fifoReader, &byte, 1), 0) << "something went into the FIFO";
    close(fifoReader);
}

// In a child of its own session whose controlling terminal is a fresh
// pseudo-terminal, also its standard input, output and error: the port
// refuses the terminal under every name, and changes none of its settings.
TEST(PosixPortChecks, TheProgramsOwnTerminalIsRefused) {
    Pty own;
    ASSERT_TRUE(own.Ready());
    termios before{};
    ASSERT_EQ(tcgetattr(own.master, &before), 0);
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(own.master, TCSANOW, &before), 0);

    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0) _exit(10);
        const int tty = open(own.slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0 || tcgetsid(tty) != getsid(0)) _exit(11);
        int failures = 0;
        posix::PosixCommApi api("/nonexistent");
        for (const std::string& name : {std::string("/dev/tty"), own.slave}) {
            const bool refused = api.OpenExclusive(name) == fw::kInvalidPort &&
                                 api.LastOpenFailure().kind == Kind::NotAPort &&
                                 api.LastOpenFailure().text ==
                                     "is this program's own terminal, not the display's port";
            failures += !refused;
        }
        _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    termios after{};
    ASSERT_EQ(tcgetattr(own.master, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    own.Drain();
    EXPECT_EQ(own.received, "");
}

TEST(PosixPortChecks, TheTerminalOfStandardOutputIsRefusedWithoutBeingControlling) {
    Pty own;
    ASSERT_TRUE(own.Ready());
    const pid_t child = fork();
    if (child == 0) {
        // A session without a controlling terminal, output to the terminal.
        if (setsid() < 0) _exit(10);
        const int tty = open(own.slave.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0 || dup2(tty, STDOUT_FILENO) < 0) _exit(11);
        posix::PosixCommApi api("/nonexistent");
        const bool refused = api.OpenExclusive(own.slave) == fw::kInvalidPort &&
                             api.LastOpenFailure().kind == Kind::NotAPort;
        // /dev/tty is refused by its number, controlling terminal or not.
        const bool noTty = api.OpenExclusive("/dev/tty") == fw::kInvalidPort &&
                           api.LastOpenFailure().kind == Kind::NotAPort;
        _exit(refused && noTty ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Told by stat alone: the pseudo-terminal multiplexer would make a new
// terminal at each open, which nobody reads; a console is the machine's.
TEST(PosixPortChecks, ConsolesAndThePtyMultiplexerAreNoPortByTheirNumber) {
    const struct {
        unsigned major, minor;
        const char* reason;  // nullptr: may be a port
    } cases[] = {
        {5, 2,
         "is the pseudo-terminal multiplexer (each open makes a new terminal), not a serial port"},
        {5, 0, "is this program's own terminal, not the display's port"},
        {5, 1, "is the system console, not a serial port"},
        {4, 0, "is a virtual console, not a serial port"},
        {4, 63, "is a virtual console, not a serial port"},
        {4, 64, nullptr},   // ttyS0
        {136, 2, nullptr},  // a pseudo-terminal's slave
        {188, 0, nullptr},  // ttyUSB0
        {166, 0, nullptr},  // ttyACM0
        {5, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        const char* reason = posix::NotAPortByType(S_IFCHR | 0600, makedev(c.major, c.minor));
        EXPECT_STREQ(reason, c.reason);
        // A block device of the same number is no port either way.
        EXPECT_STREQ(posix::NotAPortByType(S_IFBLK | 0600, makedev(c.major, c.minor)),
                     "is a block device, not a serial port");
    }
}

// A character device that sysfs places in a class other than "tty" is no
// terminal, and is refused without being opened (opening a watchdog arms
// it). Where sysfs says nothing (a pseudo-terminal's slave, no sysfs at
// all), the device is opened and asked.
TEST(PosixPortChecks, ACharacterDeviceOfAnotherClassIsRefusedUnopened) {
    ScratchFolder sysfs;
    std::filesystem::create_directories(sysfs.Path("dev/char/10:130"));
    std::filesystem::create_directories(sysfs.Path("dev/char/188:0"));
    ASSERT_EQ(symlink("../../../class/watchdog", sysfs.Path("dev/char/10:130/subsystem").c_str()),
              0);
    ASSERT_EQ(symlink("../../../class/tty", sysfs.Path("dev/char/188:0/subsystem").c_str()), 0);
    const std::string root = sysfs.Path();
    EXPECT_STREQ(posix::NotATerminalClass(makedev(10, 130), root.c_str()),
                 "is a character device but not a terminal, so not a serial port");
    EXPECT_EQ(posix::NotATerminalClass(makedev(188, 0), root.c_str()), nullptr);
    EXPECT_EQ(posix::NotATerminalClass(makedev(136, 4), root.c_str()), nullptr);
    EXPECT_EQ(posix::NotATerminalClass(makedev(10, 130), "/nonexistent"), nullptr);

    // /dev/null by this machine's own sysfs, when it has one.
    struct stat null {};
    if (stat("/sys/dev/char/1:3/subsystem", &null) == 0) {
        EXPECT_NE(posix::NotATerminalClass(makedev(1, 3)), nullptr);
    }
}

// By its number, not its name: a link to it, or (as root) a node of its own
// elsewhere, is refused as /dev/ptmx is.
TEST(PosixPortChecks, ThePtyMultiplexerIsRefusedUnderEveryName) {
    ScratchFolder folder;
    ASSERT_EQ(symlink("/dev/ptmx", folder.Path("ttyUSB9").c_str()), 0);
    std::vector<std::string> names = {"/dev/ptmx", folder.Path("ttyUSB9")};
    if (mknod(folder.Path("display").c_str(), S_IFCHR | 0600, makedev(5, 2)) == 0)
        names.push_back(folder.Path("display"));
    posix::PosixCommApi api("/nonexistent");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(api.OpenExclusive(name), fw::kInvalidPort);
        EXPECT_EQ(api.LastOpenFailure().kind, Kind::NotAPort);
        EXPECT_EQ(api.LastOpenFailure().text,
                  "is the pseudo-terminal multiplexer (each open makes a new terminal), not a "
                  "serial port");
    }
}

// Every name of one device is one device: its path with links, `.` and
// `..` in it; a missing name by its path; another terminal is another.
TEST(PosixPortChecks, EveryNameOfATerminalIsOneDevice) {
    Pty one, other;
    ASSERT_TRUE(one.Ready());
    ASSERT_TRUE(other.Ready());
    ScratchFolder folder;
    folder.MakeFolder("sub");
    ASSERT_EQ(symlink(one.slave.c_str(), folder.Path("vk1").c_str()), 0);
    ASSERT_EQ(symlink("vk1", folder.Path("by-id").c_str()), 0);  // a link to the link
    const CString device = posix::PortIdentity(one.slave);
    for (const std::string& name : {folder.Path("vk1"), folder.Path("by-id"), folder.Path("./vk1"),
                                    folder.Path("sub/../vk1"), folder.Path(".//vk1")}) {
        EXPECT_EQ(posix::PortIdentity(name), device) << name;
    }
    EXPECT_NE(posix::PortIdentity(other.slave), device);
    EXPECT_EQ(posix::PortIdentity(folder.Path("./missing")),
              posix::PortIdentity(folder.Path("missing")));
    EXPECT_NE(posix::PortIdentity(folder.Path("missing")),
              posix::PortIdentity(folder.Path("missing2")));
}

TEST(PosixPortChecks, APseudoTerminalOfAnotherProgramIsAPort) {
    Pty other;
    ASSERT_TRUE(other.Ready());
    posix::PosixCommApi api("/nonexistent");
    const fw::PortHandle port = api.OpenExclusive(other.slave);
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_EQ(api.LastOpenFailure().kind, Kind::None);
    EXPECT_TRUE(api.CloseHandle(port));
}

TEST(PosixPortChecks, AFailedOpenKeepsTheSystemsReason) {
    posix::PosixCommApi api("/nonexistent");
    EXPECT_EQ(api.OpenExclusive("/dev/no-such-port"), fw::kInvalidPort);
    fw::OpenFailure failure = api.LastOpenFailure();
    EXPECT_EQ(failure.kind, Kind::System);
    EXPECT_EQ(failure.cause, Cause::Missing);
    EXPECT_EQ(failure.code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(failure.text, std::strerror(ENOENT));

    // A success clears it.
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    const fw::PortHandle port = api.OpenExclusive(pty.slave);
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_EQ(api.LastOpenFailure().kind, Kind::None);

    // Held open (flock) by another open of this program.
    EXPECT_EQ(api.OpenExclusive(pty.slave), fw::kInvalidPort);
    failure = api.LastOpenFailure();
    EXPECT_EQ(failure.kind, Kind::InUse);
    EXPECT_EQ(failure.holder, 0u);
    EXPECT_TRUE(api.CloseHandle(port));
}

TEST(PosixPortChecks, ATerminalWithoutPermissionSaysPermissionDenied) {
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    ASSERT_EQ(chmod(pty.slave.c_str(), 0), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Root opens whatever the mode: the check runs as nobody.
        if (!posix_test::DropRoot()) _exit(10);
        posix::PosixCommApi api("/nonexistent");
        const bool refused = api.OpenExclusive(pty.slave) == fw::kInvalidPort;
        const fw::OpenFailure failure = api.LastOpenFailure();
        _exit(refused && failure.kind == Kind::System && failure.cause == Cause::Denied &&
                      failure.code == EACCES && failure.text == std::strerror(EACCES)
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
