// flashlyn-cli as real processes on pseudo-terminals: two programs on one
// port, names that are no port, the program's own terminal, and the line
// that says why a port did not open. The built program is run as it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/posix/port_lock.h"
#include "tests/unit/posix/posix_test_support.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/texts.h"
#include "tests/unit/support/wire.h"
#include "unlock_text.h"

#ifndef FLASHLYN_CLI_PATH
#error FLASHLYN_CLI_PATH is set by the build
#endif

namespace {

using posix_test::Child;
using posix_test::ListeningSocket;
using posix_test::Pty;
using posix_test::ScratchFolder;
using posix_test::Spawn;
using posix_test::SpawnOptions;
using posix_test::WaitFor;

// A download's start in a build with the placeholder unlock text, as the
// tests' own build usually is.
const std::string kStart =
    flashlyn_build::kUnlockIsPlaceholder
        ? "flashlyn-cli: this build talks only to the virtual display: its unlock text is the "
          "placeholder\n"
        : "";
const std::string kOpenFailed = kStart + support::MessageLine(MSG_OPEN_FAILED);

// The dialog's text, the program's line about it, then the ports there are.
std::string OpenFailureOf(const std::string& err) {
    const std::size_t list = err.find("flashlyn-cli: ports found:\n");
    return list == std::string::npos ? err + "(no list of the ports)" : err.substr(0, list);
}

// What the display receives for `lines`.
std::string Stream(const std::vector<std::string>& lines) {
    return support::AsText(support::DownloadBytes(lines));
}

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ready());
        sets = folder.MakeFolder("sets");
        // Open to every user: the permission test runs the program as nobody.
        locks = folder.MakeFolder("locks", 01777);
    }

    // Runs the program to its end (bounded), the pseudo-terminal drained meanwhile.
    Child RunToEnd(const std::vector<std::string>& args, SpawnOptions options = SpawnOptions()) {
        options.env.push_back("FLASHLYN_LOCK_DIR=" + locks);
        Child child = Start(args, options);
        EXPECT_TRUE(WaitFor([&] { return child.Ended(); }, 60, [&] { pty.Drain(); }))
            << "the program did not end";
        pty.Drain();
        return child;
    }
    Child Start(const std::vector<std::string>& args, const SpawnOptions& options) {
        const std::string n = std::to_string(++m_runs);
        return Spawn(program, args, folder.Path("out" + n), folder.Path("err" + n), options);
    }
    // The program copied into the scratch folder, for a child that gave up
    // root: the build may lie in a folder only its owner can enter.
    void RunACopy() {
        program = folder.Path("flashlyn-cli");
        std::error_code ec;
        std::filesystem::copy_file(FLASHLYN_CLI_PATH, program, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    SpawnOptions WithLocks() const {
        SpawnOptions options;
        options.env.push_back("FLASHLYN_LOCK_DIR=" + locks);
        return options;
    }
    std::string LockFile() const { return locks + "/" + posix::LockFileNames(pty.slave).front(); }
    bool LockDirectoryEmpty() const {
        return std::filesystem::is_empty(std::filesystem::path(locks));
    }

    ScratchFolder folder;
    std::string program = FLASHLYN_CLI_PATH;
    Pty pty;
    std::string sets, locks;

private:
    int m_runs = 0;
};

// A second program started while a download holds the port refuses at once,
// names the first, and sends nothing: the display gets the first's bytes
// exactly once.
TEST_F(CliProcess, ASecondProgramOnAPortInUseExitsFiveAndWritesNothing) {
    const std::vector<std::string> lines = support::KeptLines(40);
    std::string file;
    for (const std::string& line : lines) file += line;
    folder.Write("sets/DEMO_V1.C1F", file);
    const std::vector<std::string> args = {"--dir", sets, "--port", pty.slave, "--quiet"};

    Child first = Start(args, WithLocks());
    ASSERT_TRUE(WaitFor([&] { return access(LockFile().c_str(), F_OK) == 0 || first.Ended(); }, 30,
                        [&] { pty.Drain(); }));
    ASSERT_GT(first.pid, 0) << "the first ended before its lock was seen: " << first.Err();
    const pid_t firstPid = first.pid;
    EXPECT_EQ(ScratchFolder::ReadFile(LockFile()), [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(firstPid));
        return std::string(text);
    }());

    Child second = Start(args, WithLocks());
    ASSERT_TRUE(WaitFor([&] { return second.Ended(); }, 30, [&] { pty.Drain(); }));
    EXPECT_EQ(second.status, 5);
    EXPECT_EQ(OpenFailureOf(second.Err()), kOpenFailed + "flashlyn-cli: " + pty.slave +
                                               ": in use by process " + std::to_string(firstPid) +
                                               " (lock file " + LockFile() + ")\n");
    EXPECT_FALSE(first.Ended()) << "the first ended before the second was refused";

    ASSERT_TRUE(WaitFor([&] { return first.Ended(); }, 60, [&] { pty.Drain(); }));
    pty.Drain();
    EXPECT_EQ(first.status, 0) << first.Err();
    EXPECT_EQ(first.Err(), kStart + support::MessageLine(MSG_COMPLETED));
    EXPECT_TRUE(pty.received == Stream(lines))
        << "the display got " << pty.received.size() << " bytes, not " << Stream(lines).size();
    EXPECT_TRUE(LockDirectoryEmpty()) << "the lock outlived the download";
}

TEST_F(CliProcess, NamesThatAreNoPortAreRefusedAndLeftAsTheyWere) {
    folder.Write("sets/DEMO_V1.C1F", support::DataRecord(0x0100) + support::kEndRecord);
    folder.Write("firmware.bin", "as it was");
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0666), 0);
    const int fifoReader = open(folder.Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    ListeningSocket socket(folder.Path("socket"));
    ASSERT_GE(socket.fd, 0);
    const char kNoTerminal[] = "is a character device but not a terminal, so not a serial port";
    const struct {
        std::string port;
        std::string reason;
    } cases[] = {
        {folder.Path("firmware.bin"), "is a regular file, not a serial port"},
        {folder.Path("fifo"), "is a FIFO (named pipe), not a serial port"},
        {folder.Path("socket"), "is a socket, not a serial port"},
        {"/dev/null", kNoTerminal},
        {"/dev/full", kNoTerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const Child run = RunToEnd({"--dir", sets, "--port", c.port});
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(OpenFailureOf(run.Err()),
                  kOpenFailed + ("flashlyn-cli: " + c.port + ": " + c.reason + "\n"));
        EXPECT_EQ(run.Out(), "") << "a download started";
        EXPECT_TRUE(LockDirectoryEmpty());
    }
    EXPECT_EQ(folder.Read("firmware.bin"), "as it was");
    char byte;
    EXPECT_EQ(read(fifoReader, &byte, 1), 0) << "something went into the FIFO";
    close(fifoReader);
}

// The program run on a terminal of its own, as from a shell: the terminal
// is its controlling terminal and its standard input, output and error.
TEST_F(CliProcess, TheProgramsOwnTerminalIsRefusedAndLeftAsItWas) {
    folder.Write("sets/DEMO_V1.C1F", support::DataRecord(0x0100) + support::kEndRecord);
    Pty own;
    ASSERT_TRUE(own.Ready());
    termios cooked{};
    ASSERT_EQ(tcgetattr(own.master, &cooked), 0);
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cooked.c_oflag |= OPOST;
    ASSERT_EQ(tcsetattr(own.master, TCSANOW, &cooked), 0);

    for (const std::string& port : {std::string("/dev/tty"), own.slave}) {
        SCOPED_TRACE(port);
        SpawnOptions options;
        const std::string slave = own.slave;
        options.beforeExec = [slave] {
            setsid();
            const int tty = open(slave.c_str(), O_RDWR);  // the controlling terminal
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(tty, fd);
        };
        own.received.clear();
        const Child run = RunToEnd({"--dir", sets, "--port", port}, options);
        own.Drain(100);
        EXPECT_EQ(run.status, 5);
        EXPECT_NE(own.received.find(MessageText(MSG_OPEN_FAILED)), std::string::npos)
            << own.received;
        EXPECT_NE(own.received.find("flashlyn-cli: " + port +
                                    ": is this program's own terminal, not the display's port"),
                  std::string::npos)
            << own.received;
        EXPECT_EQ(own.received.find('\x2A'), std::string::npos) << "the entry command was sent";
        termios after{};
        ASSERT_EQ(tcgetattr(own.master, &after), 0);
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(ECHO | ICANON | ISIG));
        EXPECT_NE(after.c_oflag & OPOST, 0u) << "the terminal was left raw";
    }
}

TEST_F(CliProcess, APortWithoutPermissionNamesTheGroup) {
    folder.Write("sets/DEMO_V1.C1F", support::DataRecord(0x0100) + support::kEndRecord);
    ASSERT_EQ(chmod(pty.slave.c_str(), 0), 0);
    RunACopy();
    SpawnOptions options;
    // Root opens whatever the mode: the program runs as nobody then.
    options.beforeExec = [] {
        if (!posix_test::DropRoot()) _exit(125);
    };
    const Child run = RunToEnd({"--dir", sets, "--port", pty.slave, "--quiet"}, options);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(OpenFailureOf(run.Err()),
              kOpenFailed + "flashlyn-cli: " + pty.slave +
                  ": Permission denied; add the user to the port's group, dialout on "
                  "most systems (sudo usermod -aG dialout $USER, then log in again)\n");
    EXPECT_EQ(pty.received, "");
}

TEST_F(CliProcess, APortThatIsNotThereSaysSo) {
    folder.Write("sets/DEMO_V1.C1F", support::DataRecord(0x0100) + support::kEndRecord);
    const std::string missing = folder.Path("ttyUSB7");
    const Child run = RunToEnd({"--dir", sets, "--port", missing, "--quiet"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(OpenFailureOf(run.Err()),
              kOpenFailed + "flashlyn-cli: " + missing +
                  ": No such file or directory; is the display connected, and is "
                  "this its name? ls /dev/serial/by-id/ lists the serial ports\n");
}

// A relative --port names a file of the directory the program starts in,
// though --dir makes another the working directory.
TEST_F(CliProcess, ARelativePortIsFromWhereTheProgramStarted) {
    const std::vector<std::string> lines = support::KeptLines(2);
    folder.Write("sets/DEMO_V1.C1F", lines[0] + lines[1]);
    ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("display").c_str()), 0);
    SpawnOptions options;
    options.directory = folder.Path();
    const Child run = RunToEnd({"--dir", "sets", "--port", "./display", "--quiet"}, options);
    EXPECT_EQ(run.status, 0) << run.Err();
    EXPECT_TRUE(pty.received == Stream(lines));
}

// Standard error on a terminal, standard output into a file: the progress is
// drawn on the terminal as TERM and NO_COLOR allow, and the file holds the
// summary line alone, without an escape sequence.
TEST_F(CliProcess, TheTerminalOnStandardErrorDecidesRedrawsAndColours) {
    const std::vector<std::string> lines = support::KeptLines(2);
    folder.Write("sets/DEMO_V1.C1F", lines[0] + lines[1]);
    const struct {
        const char* term;      // nullptr: unset
        const char* noColour;  // nullptr: unset
        bool redrawn;
        bool coloured;
    } cases[] = {
        {"xterm", nullptr, true, true},
        {"xterm", "1", true, false},
        {"dumb", nullptr, false, false},
        {nullptr, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + (c.term ? c.term : "(unset)") +
                     " NO_COLOR=" + (c.noColour ? c.noColour : "(unset)"));
        Pty screen;
        ASSERT_TRUE(screen.Ready());
        pty.received.clear();
        SpawnOptions options = WithLocks();
        const std::string slave = screen.slave;
        const char* term = c.term;
        const char* noColour = c.noColour;
        options.beforeExec = [slave, term, noColour] {
            term ? setenv("TERM", term, 1) : unsetenv("TERM");
            noColour ? setenv("NO_COLOR", noColour, 1) : unsetenv("NO_COLOR");
            const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(tty, STDERR_FILENO);
        };
        Child run = Start({"--dir", sets, "--port", pty.slave}, options);
        EXPECT_TRUE(WaitFor([&] { return run.Ended(); }, 60,
                            [&] {
                                pty.Drain();
                                screen.Drain();
                            }));
        screen.Drain(100);
        const std::string& shown = screen.received;
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_NE(shown.find("Downloading firmware <DEMO_V1.C1F> ......"), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find('\r') != std::string::npos, c.redrawn) << shown;
        EXPECT_EQ(
            shown.find("\x1b[32m" + MessageText(MSG_COMPLETED) + "\x1b[0m") != std::string::npos,
            c.coloured)
            << shown;
        EXPECT_TRUE(c.coloured || shown.find('\x1b') == std::string::npos) << shown;
        const std::string out = run.Out();
        EXPECT_EQ(out.rfind("flashlyn-cli: completed DEMO_V1.C1F: 2 lines", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
}

}  // namespace
