// The line settings between the framework's words and termios, on termios
// structs alone: no terminal needed.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/posix/termios_settings.h"

namespace {

constexpr std::uint32_t kParityCheck = 1u << 1;
constexpr std::uint32_t kRtsEnable = 1u << 12;
constexpr std::uint32_t kRtsHandshake = 2u << 12;

// A terminal's settings before the port sets the line: raw at 1200 baud, 7
// data bits, every bit the line settings touch set, and some they must leave.
termios Before() {
    termios tio{};
    posix::MakeRaw(tio);
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    tio.c_iflag |= INPCK | IXON | IXOFF | IGNBRK;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ECHO;
    tio.c_cc[VMIN] = 5;
    return tio;
}

bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// 8 data bits, no parity, one stop bit, with `flags`.
fw::CommState Line(std::uint32_t rate, std::uint32_t flags) {
    return fw::CommState{rate, flags, 8, fw::kNoParity, fw::kOneStopBit};
}

TEST(PosixCommStateTest, LineSettingsTermiosCannotHoldAreRefused) {
    const struct {
        const char* what;
        fw::CommState state;
    } cases[] = {
        {"9 data bits", {9600, 1, 9, 0, 0}},
        {"unknown parity", {9600, 1, 8, 7, 0}},
        {"unknown stop bits", {9600, 1, 8, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        termios tio = Before();
        EXPECT_FALSE(posix::CommStateToTermios(c.state, tio));
        EXPECT_TRUE(Same(tio, Before())) << "nothing is changed half-way";
    }
}

TEST(PosixCommStateTest, ParityAndStopBitsRoundTrip) {
    for (std::uint8_t parity = 0; parity <= 4; ++parity) {
        for (std::uint8_t stop : {0, 2}) {
            for (std::uint8_t size = 5; size <= 8; ++size) {
                SCOPED_TRACE(testing::Message()
                             << int(parity) << " " << int(stop) << " " << int(size));
                termios tio{};
                const fw::CommState in{9600, fw::kCommFlagBinary, size, parity, stop};
                ASSERT_TRUE(posix::CommStateToTermios(in, tio));
                const fw::CommState out = posix::CommStateFromTermios(tio, fw::kCommFlagBinary);
                EXPECT_EQ(out.BaudRate, 9600u);
                EXPECT_EQ(out.ByteSize, size);
                EXPECT_EQ(out.Parity, parity);
                EXPECT_EQ(out.StopBits, stop);
            }
        }
    }
}

TEST(PosixCommStateTest, AKnownRateSetsBothDirectionsAnyOtherLeavesTheSpeed) {
    const struct {
        std::uint32_t rate;
        speed_t speed;
        std::uint32_t readBack;
    } cases[] = {{0, B1200, 1200},
                 {2, B1200, 1200},
                 {50, B50, 50},
                 {9600, B9600, 9600},
                 {115200, B115200, 115200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        termios tio = Before();
        ASSERT_TRUE(posix::CommStateToTermios(Line(c.rate, fw::kCommFlagBinary), tio));
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(posix::CommStateFromTermios(tio, fw::kCommFlagBinary).BaudRate, c.readBack);
    }
}

TEST(PosixCommStateTest, FlagsTermiosHoldsLiveThereTheOthersInTheWord) {
    // Each flag alone, over settings that hold every termios flag already.
    const struct {
        const char* what;
        std::uint32_t flags;
        tcflag_t iflag;  // of INPCK, IXON and IXOFF
        tcflag_t cflag;  // of CRTSCTS
        std::uint32_t readBack;
    } cases[] = {
        {"none", 0, 0, 0, 0},
        {"parity check", kParityCheck, INPCK, 0, kParityCheck},
        {"CTS flow", fw::kCommFlagOutxCtsFlow, 0, CRTSCTS, fw::kCommFlagOutxCtsFlow},
        // One termios flag for both directions: RTS handshake reads back as CTS flow.
        {"RTS handshake", kRtsHandshake, 0, CRTSCTS, fw::kCommFlagOutxCtsFlow},
        {"RTS enabled", kRtsEnable, 0, 0, 0},
        {"XON/XOFF out", fw::kCommFlagOutX, IXON, 0, fw::kCommFlagOutX},
        {"XON/XOFF in", fw::kCommFlagInX, IXOFF, 0, fw::kCommFlagInX},
    };
    const std::uint32_t termiosFlags =
        kParityCheck | fw::kCommFlagOutxCtsFlow | fw::kCommFlagOutX | fw::kCommFlagInX;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        termios tio = Before();
        ASSERT_TRUE(posix::CommStateToTermios(Line(9600, c.flags), tio));
        EXPECT_EQ(tio.c_iflag & (INPCK | IXON | IXOFF), c.iflag);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, c.cflag);
        // The word's own termios flags are stale: termios says which hold.
        const std::uint32_t word = termiosFlags | fw::kCommFlagOutxDsrFlow;
        EXPECT_EQ(posix::CommStateFromTermios(tio, word).Flags,
                  c.readBack | fw::kCommFlagOutxDsrFlow);
    }
}

TEST(PosixCommStateTest, SettingsBesideTheLineAreKept) {
    termios tio = Before();
    ASSERT_TRUE(posix::CommStateToTermios(Line(9600, fw::kCommFlagBinary), tio));
    const termios before = Before();
    EXPECT_EQ(tio.c_oflag, before.c_oflag);
    EXPECT_EQ(tio.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(tio.c_cc, before.c_cc, sizeof tio.c_cc), 0);
    EXPECT_NE(tio.c_iflag & IGNBRK, 0u);
    EXPECT_NE(tio.c_cflag & HUPCL, 0u);
    // The line is local and receives, whatever it was.
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

}  // namespace
