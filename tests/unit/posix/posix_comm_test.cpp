// The POSIX port against a real pseudo-terminal: the test holds the master
// side, the port opens the slave side by its name.
#include "platform/posix/posix_comm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/port_checks.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

// Runs the port's open, write, state and close calls on the slave side of a pseudo-terminal and
// checks the outcome from the master side, which can read both the bytes and the slave's settings.
// The fixture makes a new terminal pair for each test and compares the number of open descriptors
// before and after, so a test has to close every port it opened. A test that closes the master
// itself must also correct the fixture's members.
int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    // The count takes in ".", ".." and the descriptor of the listing itself; these are the same in
    // both counts and cancel out.
    int n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

class PosixCommTest : public ::testing::Test {
protected:
    PosixCommTest() {
        // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and
        // O_NONBLOCK keeps a read from hanging when there is nothing to read.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        // If a step fails, the name stays empty and SetUp reports it, as a constructor cannot use
        // ASSERT.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
        // Counted with the master open and the members built, so both belong to the starting
        // number. TearDown runs before the destructor and still finds the master open.
        fdsBefore = OpenDescriptors();
    }
    void SetUp() override { ASSERT_FALSE(slave.empty()); }
    void TearDown() override { EXPECT_EQ(OpenDescriptors(), fdsBefore) << "a descriptor leaked"; }
    ~PosixCommTest() override {
        if (master >= 0) close(master);
    }

    // What the terminal passed on to the master side, waiting (bounded) for
    // `expected` bytes.
    std::vector<std::uint8_t> ReadMaster(std::size_t expected) {
        std::vector<std::uint8_t> got;
        std::uint8_t buffer[4096];
        while (got.size() < expected) {
            pollfd pfd{master, POLLIN, 0};
            // The five seconds apply to each wait, not to the whole read. When they run out, the
            // caller gets the bytes so far and its comparison fails.
            if (poll(&pfd, 1, 5000) <= 0) break;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            // A read is not cut to what is still expected, so surplus bytes that came along show
            // up in the result.
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    termios SlaveTermios() {
        termios tio{};
        tcgetattr(master, &tio);  // a master reads its slave's settings
        return tio;
    }

    // The fields are named as in Win32's COMMTIMEOUTS, where a write may take constant +
    // multiplier * bytes milliseconds: 100 and 10 would give 1024 bytes 10,340 ms.
    static fw::CommTimeouts WriteTimeouts(std::uint32_t constant, std::uint32_t multiplier) {
        fw::CommTimeouts t;
        t.WriteTotalTimeoutConstant = constant;
        t.WriteTotalTimeoutMultiplier = multiplier;
        return t;
    }

    int master = -1;
    CString slave;
    int fdsBefore = 0;
    posix::PosixCommApi api;
};

TEST_F(PosixCommTest, BytesArriveInOrderAndUnchanged) {
    std::vector<std::uint8_t> bytes;
    // All 256 values, four times over, include the control characters that a cooked terminal would
    // act on or translate.
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));

    const fw::PortHandle port = api.OpenExclusive(slave);
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_TRUE(api.SetCommTimeouts(port, WriteTimeouts(100, 10)));
    api.EscapeCommFunction(port, fw::CommFunction::SetDtr);  // a pty refuses; ignored
    // Nobody reads the master until the port is closed, so these 1024 bytes must fit into the
    // terminal's buffer; a much longer pattern would run into the timeout.
    const fw::WriteResult result =
        api.Write(port, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    api.EscapeCommFunction(port, fw::CommFunction::ClrDtr);
    EXPECT_EQ(result.status, fw::WriteStatus::Ok);
    EXPECT_EQ(result.bytesWritten, bytes.size());
    EXPECT_TRUE(api.CloseHandle(port));

    // Raw whatever the name: LF stays LF, nothing is added or dropped.
    EXPECT_EQ(ReadMaster(bytes.size()), bytes);
    const termios tio = SlaveTermios();
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
}

TEST_F(PosixCommTest, ASecondOpenOfAHeldPortFailsUntilItIsClosed) {
    const fw::PortHandle first = api.OpenExclusive(slave);
    ASSERT_NE(first, fw::kInvalidPort);
    posix::PosixCommApi other;
    // The hold is on the terminal, not on the object: the holder itself is refused as well as a
    // second object. TearDown also shows whether a refused open left its descriptor behind.
    EXPECT_EQ(api.OpenExclusive(slave), fw::kInvalidPort);
    EXPECT_EQ(other.OpenExclusive(slave), fw::kInvalidPort);
    EXPECT_TRUE(api.CloseHandle(first));

    const fw::PortHandle again = other.OpenExclusive(slave);
    EXPECT_NE(again, fw::kInvalidPort);
    EXPECT_TRUE(other.CloseHandle(again));
}

TEST_F(PosixCommTest, OpenFailsForMissingOrEmptyNames) {
    // "COM3" is a Windows port name; here it is just a relative file name.
    for (const CString name : {"", "/nonexistent/port", "COM3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(api.OpenExclusive(name), fw::kInvalidPort);
    }
}

TEST_F(PosixCommTest, AWriteNobodyReadsEndsWithATimeoutNotAHang) {
    const fw::PortHandle port = api.OpenExclusive(slave);
    ASSERT_NE(port, fw::kInvalidPort);
    // With a multiplier of 0 the limit does not grow with the size. At 10 per byte, 1 MiB would be
    // allowed nearly three hours.
    ASSERT_TRUE(api.SetCommTimeouts(port, WriteTimeouts(100, 0)));
    // Far more than a pseudo-terminal buffers.
    const std::vector<std::uint8_t> bytes(1 << 20, 'x');
    const fw::WriteResult result =
        api.Write(port, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(result.status, fw::WriteStatus::Error);
    EXPECT_EQ(result.error, static_cast<std::uint32_t>(ETIMEDOUT));
    // The part that fitted into the buffer is still reported, along with the error.
    EXPECT_GT(result.bytesWritten, 0u);
    EXPECT_LT(result.bytesWritten, bytes.size());
    EXPECT_TRUE(api.CloseHandle(port));
}

TEST_F(PosixCommTest, AWriteToAHungUpTerminalFails) {
    const fw::PortHandle port = api.OpenExclusive(slave);
    ASSERT_NE(port, fw::kInvalidPort);
    close(master);
    // Keeps the destructor from closing the same number twice; the port's descriptors are all that
    // may still be open by then.
    master = -1;
    // The master was in the starting count, so TearDown must now expect one less.
    fdsBefore -= 1;
    const std::uint8_t byte = 'x';
    EXPECT_EQ(api.Write(port, &byte, 1).status, fw::WriteStatus::Error);
    EXPECT_TRUE(api.CloseHandle(port));
}

TEST_F(PosixCommTest, SerialSetUpReachesTheTerminalAndReadsBack) {
    const struct {
        // 2 is no termios speed; SetCommState must still succeed and leave the 38400 set below.
        std::uint32_t rate;
        speed_t expected;  // 0: the speed as it was
    } cases[] = {{2, 0}, {9600, B9600}, {115200, B115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        termios before = SlaveTermios();
        cfsetospeed(&before, B38400);
        cfsetispeed(&before, B38400);
        // Starts from the opposite of what is asked for later, so that each flag found cleared was
        // cleared by SetCommState. The terminal outlives each round, so this is set anew every
        // time.
        before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
        ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);

        const fw::PortHandle port = api.OpenExclusive(slave);
        ASSERT_NE(port, fw::kInvalidPort);
        fw::CommState state;
        ASSERT_TRUE(api.GetCommState(port, state));
        EXPECT_EQ(state.BaudRate, 38400u);
        EXPECT_NE(state.Flags & fw::kCommFlagOutxCtsFlow, 0u);

        // What the link asks for, with flag bits termios has no place for.
        state.BaudRate = c.rate;
        // The mask clears bits 2, 4, 5, 12 and 13, the CTS flow flag among them; bits 14 and 20
        // are then set only to see them come back.
        state.Flags = (state.Flags & ~0x3034u) | fw::kCommFlagOutxDsrFlow | (1u << 14) | (1u << 20);
        state.ByteSize = 8;
        state.Parity = fw::kNoParity;
        state.StopBits = fw::kOneStopBit;
        ASSERT_TRUE(api.SetCommState(port, state));

        const termios after = SlaveTermios();
        EXPECT_EQ(cfgetospeed(&after), c.expected ? c.expected : B38400);
        EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_NE(after.c_cflag & CLOCAL, 0u);

        fw::CommState read;
        ASSERT_TRUE(api.GetCommState(port, read));
        // The flags must return bit for bit, so the port cannot work them out from termios alone.
        EXPECT_EQ(read.Flags, state.Flags);
        EXPECT_EQ(read.ByteSize, 8);
        EXPECT_EQ(read.Parity, fw::kNoParity);
        EXPECT_EQ(read.StopBits, fw::kOneStopBit);
        EXPECT_TRUE(api.CloseHandle(port));
    }
}

// Each open reads what the terminal holds now: what another program changed
// since the last open shows, and a terminal made cooked again is raw again.
TEST_F(PosixCommTest, EachOpenTakesTheSettingsTheTerminalHoldsThen) {
    ASSERT_TRUE(api.CloseHandle(api.OpenExclusive(slave)));  // raw from now on
    // The order matters: the first round needs the terminal still raw from the open above and
    // changes only its speed, while the second makes it cooked.
    for (const bool cooked : {false, true}) {
        SCOPED_TRACE(cooked ? "made cooked meanwhile" : "raw, another speed meanwhile");
        termios between = SlaveTermios();
        cfsetospeed(&between, cooked ? B19200 : B9600);
        cfsetispeed(&between, cooked ? B19200 : B9600);
        if (cooked) between.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(tcsetattr(master, TCSANOW, &between), 0);

        const fw::PortHandle port = api.OpenExclusive(slave);
        ASSERT_NE(port, fw::kInvalidPort);
        EXPECT_EQ(SlaveTermios().c_lflag & (ECHO | ICANON), 0u);
        fw::CommState state;
        ASSERT_TRUE(api.GetCommState(port, state));
        // A speed remembered from an earlier open would fail here, as each round sets another one.
        EXPECT_EQ(state.BaudRate, cooked ? 19200u : 9600u);
        EXPECT_TRUE(api.CloseHandle(port));
    }
}

// A download's later cycles find the device of its first again: the same
// terminal under any name is the same; another one behind a link pointed
// elsewhere, or one made again under the number of the first, is not.
TEST_F(PosixCommTest, ACycleTellsTheDeviceOfTheFirstFromAnyOther) {
    posix_test::ScratchFolder folder;
    const std::string link = folder.Path("vkpdx");
    ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
    const auto open = [&](const std::string& name) {
        const fw::PortHandle port = api.OpenExclusive(name);
        EXPECT_NE(port, fw::kInvalidPort) << name;
        return port;
    };

    fw::PortHandle port = open(link);
    const fw::DeviceIdentity first = api.NoteDevice(port);
    api.CloseHandle(port);
    ASSERT_TRUE(first.known);
    for (const std::string& name : {link, std::string(slave)}) {
        port = open(name);
        EXPECT_TRUE(api.SameDevice(port, first)) << name;
        api.CloseHandle(port);
    }

    // The link pointed at another terminal.
    posix_test::Pty other;
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(other.slave.c_str(), link.c_str()), 0);
    port = open(link);
    EXPECT_FALSE(api.SameDevice(port, first));
    api.CloseHandle(port);
    api.ForgetDevice(first);

    // The terminal of the first made again under its number, behind the
    // same link: its node went in between.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
    port = open(link);
    const fw::DeviceIdentity again = api.NoteDevice(port);
    api.CloseHandle(port);
    close(master);
    master = -1;
    // The kernel gives out the lowest free number: those below it that come
    // free meanwhile are held until it comes.
    std::vector<int> others;
    for (int tries = 0; tries < 64 && master < 0; ++tries) {
        const int made = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (made < 0) break;
        if (grantpt(made) == 0 && unlockpt(made) == 0 && CString(ptsname(made)) == slave)
            master = made;
        else
            others.push_back(made);
    }
    for (const int other : others) close(other);
    if (master < 0) {
        api.ForgetDevice(again);
        GTEST_SKIP() << "another program took " << slave << " meanwhile";
    }
    port = open(link);
    EXPECT_FALSE(api.SameDevice(port, again));
    api.CloseHandle(port);
    api.ForgetDevice(again);
}

// What tells one connection of a USB serial adapter from the next is the bus
// and device number the USB core gives it; a port on the board has its place
// in the device tree.
TEST(DeviceKeyTest, AUsbAdapterPluggedInAgainIsAnotherDevice) {
    posix_test::ScratchFolder sys;
    const std::string usb = sys.Path("devices/pci0000:00/0000:00:14.0/usb1/1-2");
    std::filesystem::create_directories(usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    std::filesystem::create_directories(sys.Path("devices/platform/serial8250/tty/ttyS0"));
    std::filesystem::create_directories(sys.Path("dev/char"));
    sys.Write("devices/pci0000:00/0000:00:14.0/usb1/busnum", "1\n");
    sys.Write("devices/pci0000:00/0000:00:14.0/usb1/devnum", "1\n");
    sys.Write("devices/pci0000:00/0000:00:14.0/usb1/1-2/busnum", "1\n");
    sys.Write("devices/pci0000:00/0000:00:14.0/usb1/1-2/devnum", "5\n");
    ASSERT_EQ(symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
                      sys.Path("dev/char/188:0").c_str()),
              0);
    ASSERT_EQ(symlink("../../devices/platform/serial8250/tty/ttyS0",
                      sys.Path("dev/char/4:64").c_str()),
              0);
    struct stat adapter {};
    adapter.st_mode = S_IFCHR | 0660;
    adapter.st_rdev = makedev(188, 0);
    struct stat onBoard = adapter;
    onBoard.st_rdev = makedev(4, 64);

    const CString plugged = posix::DeviceKey(adapter, sys.Path().c_str());
    EXPECT_NE(plugged.find(" usb 1.5"), CString::npos) << plugged;
    EXPECT_EQ(posix::DeviceKey(adapter, sys.Path().c_str()), plugged);
    sys.Write("devices/pci0000:00/0000:00:14.0/usb1/1-2/devnum", "6\n");
    EXPECT_NE(posix::DeviceKey(adapter, sys.Path().c_str()), plugged);

    const CString board = posix::DeviceKey(onBoard, sys.Path().c_str());
    EXPECT_NE(board.find("serial8250/tty/ttyS0"), CString::npos) << board;
    EXPECT_EQ(board.find(" usb "), CString::npos) << board;
    // Without sysfs: the number alone.
    EXPECT_EQ(posix::DeviceKey(onBoard, sys.Path("none").c_str()), "tty 4:64");
}

}  // namespace
