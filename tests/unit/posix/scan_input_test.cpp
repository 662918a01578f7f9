// The scanned serials' sources on real pipes, files and pseudo-terminals, and
// the timer host's wait that their text ends early.
#include "platform/posix/scan_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/posix/device_watch.h"
#include "platform/posix/posix_timer_host.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using posix_test::Pty;
using posix_test::ScratchFolder;
using posix_test::WaitFor;

constexpr std::uint64_t kFarNs = 30ull * 1000000000ull;

// A pipe whose read end stands for standard input.
struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) == 0) {
            in = fds[0];
            out = fds[1];
        }
    }
    ~Pipe() {
        CloseWriter();
        if (in >= 0) close(in);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Write(const std::string& bytes) const {
        return write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void CloseWriter() {
        if (out >= 0) close(out);
        out = -1;
    }

    int in = -1;
    int out = -1;
};

bool WriteAll(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Takes from `input` until `want` bytes came (or the bound is up): text
// written to a pseudo-terminal's master reaches the slave a little later.
std::string TakeUntil(fw::ITextInput& input, std::size_t want) {
    std::string got;
    WaitFor([&] { return got.size() >= want; }, 10, [&] { got += input.Take(); });
    return got;
}

TEST(PosixScanInput, EverythingWrittenBeforeATakeComesInOrderOnce) {
    Pipe pipe;
    ASSERT_GE(pipe.in, 0);
    const int flags = fcntl(pipe.in, F_GETFL);
    auto input = posix::ReadScansFrom(pipe.in, nullptr);
    // Many writes, nearly filling the pipe.
    std::string sent;
    for (int i = 0; i < 700; ++i) {
        const std::string line = "SN" + std::to_string(100000 + i) + std::string(90, 'x') + "\n";
        ASSERT_TRUE(pipe.Write(line));
        sent += line;
        if (sent.size() > 60000) break;
    }
    EXPECT_EQ(input->Take(), sent);
    EXPECT_EQ(input->Take(), "");
    ASSERT_TRUE(pipe.Write("NEXT-1\r\n"));
    EXPECT_EQ(input->Take(), "NEXT-1\r\n");
    std::string why = "unset";
    EXPECT_FALSE(input->Ended(why));
    // Standard input's open file is the shell's too: its flags stay as they were.
    EXPECT_EQ(fcntl(pipe.in, F_GETFL), flags);
    input.reset();
    EXPECT_EQ(fcntl(pipe.in, F_GETFL), flags);
}

// Each way standard input ends: its last text, then the end with no reason.
struct EndCase {
    const char* name;
    std::function<int(ScratchFolder&, Pipe&)> open;  // the descriptor, ended after `last`
    const char* last;
};

class PosixScanInputEnd : public testing::TestWithParam<EndCase> {};

TEST_P(PosixScanInputEnd, EndsWithoutAReasonAfterItsLastText) {
    ScratchFolder folder;
    Pipe pipe;
    const int fd = GetParam().open(folder, pipe);
    ASSERT_GE(fd, 0);
    auto input = posix::ReadScansFrom(fd, nullptr);
    std::string why = "unset";
    // Text read but not taken still comes: not ended yet.
    if (*GetParam().last) {
        EXPECT_FALSE(input->Ended(why));
    }
    EXPECT_EQ(input->Take(), GetParam().last);
    EXPECT_TRUE(input->Ended(why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(input->Take(), "");
    input.reset();
    if (fd != pipe.in) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, PosixScanInputEnd,
                         testing::Values(EndCase{"PipeClosed",
                                                 [](ScratchFolder&, Pipe& pipe) {
                                                     if (!pipe.Write("LAST-7\n")) return -1;
                                                     pipe.CloseWriter();
                                                     return pipe.in;
                                                 },
                                                 "LAST-7\n"},
                                         EndCase{"PipeClosedEmpty",
                                                 [](ScratchFolder&, Pipe& pipe) {
                                                     pipe.CloseWriter();
                                                     return pipe.in;
                                                 },
                                                 ""},
                                         EndCase{"File",
                                                 [](ScratchFolder& folder, Pipe&) {
                                                     folder.Write("serials", "A1\nB2\n");
                                                     return open(folder.Path("serials").c_str(),
                                                                 O_RDONLY | O_CLOEXEC);
                                                 },
                                                 "A1\nB2\n"},
                                         EndCase{"DevNull",
                                                 [](ScratchFolder&, Pipe&) {
                                                     return open("/dev/null", O_RDONLY | O_CLOEXEC);
                                                 },
                                                 ""}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PosixScanInput, TextEndsAFarWaitAmongSeveralWakeDescriptors) {
    posix::PosixTimerHost host;
    posix::InotifyDeviceWatch watch;
    host.AddWakeFd(watch.Fd());
    Pipe pipe;
    auto input = posix::ReadScansFrom(pipe.in, &host);
    ASSERT_TRUE(pipe.Write("SN-42\n"));
    const std::uint64_t deadline = host.NowNs() + kFarNs;
    EXPECT_FALSE(host.WaitUntil(deadline));
    EXPECT_LT(host.NowNs(), deadline);
    EXPECT_EQ(input->Take(), "SN-42\n");

    // A writer gone with nothing more to read ends a wait too, and the end
    // is there to read.
    pipe.CloseWriter();
    EXPECT_FALSE(host.WaitUntil(deadline));
    EXPECT_LT(host.NowNs(), deadline);
    std::string why = "unset";
    EXPECT_TRUE(input->Ended(why));
    EXPECT_EQ(why, "");
}

// The terminal's local modes as they are now.
tcflag_t LocalModes(int fd) {
    termios tio{};
    return tcgetattr(fd, &tio) == 0 ? tio.c_lflag : 0;
}

TEST(PosixScanInput, ATerminalHasNoEchoWhileTheSourceLivesAndItsOwnAfter) {
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.keep, &tio), 0);
    // A terminal as a shell leaves it: lines, with echo.
    tio.c_lflag |= ICANON | ECHO | ECHOE;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(pty.keep, TCSANOW, &tio), 0);
    const tcflag_t before = LocalModes(pty.keep);

    // The echo shows at the master, as a terminal window would show it.
    ASSERT_TRUE(WriteAll(pty.master, "typed\n"));
    EXPECT_TRUE(WaitFor([&] { return pty.received.find("typed") != std::string::npos; }, 10,
                        [&] { pty.Drain(); }));
    tcflush(pty.keep, TCIFLUSH);
    pty.received.clear();

    {
        auto input = posix::ReadScansFrom(pty.keep, nullptr);
        EXPECT_EQ(LocalModes(pty.keep) & ECHO, 0u);
        EXPECT_EQ(LocalModes(pty.keep), before & ~static_cast<tcflag_t>(ECHO));
        ASSERT_TRUE(WriteAll(pty.master, "SN-0001\n"));
        // Line by line, as typed.
        EXPECT_EQ(TakeUntil(*input, 8), "SN-0001\n");
        pty.Drain();
        EXPECT_EQ(pty.received.find("SN-0001"), std::string::npos) << pty.received;
    }
    EXPECT_EQ(LocalModes(pty.keep), before);
}

TEST(PosixScanInput, APortIsRawAt9600AndEndsWithItsReasonWhenItsOtherSideCloses) {
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    posix::PosixTimerHost host;
    std::string why;
    auto input = posix::OpenScanPort(pty.slave, &host, why);
    ASSERT_TRUE(input) << why;
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.keep, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

    // A second reader of the same scanner is kept out while this one has it.
    std::string busy;
    EXPECT_FALSE(posix::OpenScanPort(pty.slave, nullptr, busy));
    EXPECT_EQ(busy, "another program has it open");

    ASSERT_TRUE(WriteAll(pty.master, "SN-77\r\n"));
    EXPECT_EQ(TakeUntil(*input, 7), "SN-77\r\n");

    // The scanner gone: the wait ends on it, and the source ends with why.
    close(pty.master);
    pty.master = -1;
    const std::uint64_t deadline = host.NowNs() + kFarNs;
    EXPECT_FALSE(host.WaitUntil(deadline));
    EXPECT_LT(host.NowNs(), deadline);
    EXPECT_EQ(input->Take(), "");
    why.clear();
    EXPECT_TRUE(input->Ended(why));
    // Linux hangs the terminal up, as when a USB scanner is unplugged: its
    // reads give end of file, with no error code.
    EXPECT_EQ(why, "the port hung up");
}

TEST(PosixScanInput, APortThatWentOpensAgain) {
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    std::string why;
    auto first = posix::OpenScanPort(pty.slave, nullptr, why);
    ASSERT_TRUE(first) << why;
    first.reset();
    EXPECT_TRUE(posix::OpenScanPort(pty.slave, nullptr, why)) << why;
}

struct RefusedCase {
    const char* name;
    std::function<std::string(ScratchFolder&)> path;
    const char* why;
};

class PosixScanPortRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PosixScanPortRefused, SaysWhy) {
    ScratchFolder folder;
    std::string why;
    EXPECT_FALSE(posix::OpenScanInput(GetParam().path(folder), nullptr, why));
    EXPECT_EQ(why, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PosixScanPortRefused,
    testing::Values(
        RefusedCase{"Missing", [](ScratchFolder& folder) { return folder.Path("ttyUSB9"); },
                    "No such file or directory"},
        RefusedCase{"RegularFile",
                    [](ScratchFolder& folder) {
                        folder.Write("serials", "A1\n");
                        return folder.Path("serials");
                    },
                    "is a regular file, not a serial port"},
        RefusedCase{"NoTerminal", [](ScratchFolder&) { return std::string("/dev/null"); },
                    "is a character device but not a terminal, so not a serial port"},
        RefusedCase{"OwnTerminal", [](ScratchFolder&) { return std::string("/dev/tty"); },
                    "is this program's own terminal, not a scanner's port"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
