/*
 * Translates line settings between fw::CommState and termios, using one rate table for both
 * directions. Going into termios, everything that can be refused is checked before the first bit
 * changes, so a refusal leaves the caller's structure intact. Coming out, flag bits without a
 * termios counterpart are carried over from the caller. Raw mode is a separate step that also
 * resets character size, parity and XON handling, so on the same termios it has to come before the
 * line settings are applied.
 */
#include "platform/posix/termios_settings.h"

namespace posix {

namespace {

// Looked up in both directions because a speed_t constant need not equal the rate it names. Rates
// above 38400 are not in POSIX, so each of those table entries depends on its macro.
struct Rate {
    std::uint32_t number;
    speed_t speed;
};

// The rates termios knows; 0 (hang up) is read but never set.
constexpr Rate kRates[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

constexpr std::uint8_t kOddParity = 1;
constexpr std::uint8_t kEvenParity = 2;
constexpr std::uint8_t kMarkParity = 3;
constexpr std::uint8_t kSpaceParity = 4;
constexpr std::uint8_t kOne5StopBits = 1;
constexpr std::uint8_t kTwoStopBits = 2;
constexpr std::uint32_t kCommFlagParity = 1u << 1;

// The flag bits that termios holds itself.
constexpr std::uint32_t kTermiosFlags =
    kCommFlagParity | fw::kCommFlagOutxCtsFlow | fw::kCommFlagOutX | fw::kCommFlagInX;

}  // namespace

fw::CommState CommStateFromTermios(const termios& tio, std::uint32_t flags) {
    fw::CommState state;
    // Only the output speed is read; a different input speed would go unnoticed. A speed missing
    // from the table leaves BaudRate at its initial value.
    const speed_t speed = cfgetospeed(&tio);
    for (const Rate& rate : kRates)
        if (rate.speed == speed) state.BaudRate = rate.number;

    // Cleared first, so that a stale bit in `flags` cannot outlast what the terminal really has.
    // The RTS control bits still come from the caller, even when CRTSCTS is on.
    state.Flags = flags & ~kTermiosFlags;
    if (tio.c_iflag & INPCK) state.Flags |= kCommFlagParity;
    if (tio.c_cflag & CRTSCTS) state.Flags |= fw::kCommFlagOutxCtsFlow;
    if (tio.c_iflag & IXON) state.Flags |= fw::kCommFlagOutX;
    if (tio.c_iflag & IXOFF) state.Flags |= fw::kCommFlagInX;

    switch (tio.c_cflag & CSIZE) {
        case CS5:
            state.ByteSize = 5;
            break;
        case CS6:
            state.ByteSize = 6;
            break;
        case CS7:
            state.ByteSize = 7;
            break;
        default:
            state.ByteSize = 8;
            break;
    }
    state.Parity = fw::kNoParity;
    if (tio.c_cflag & PARENB) {
        const bool odd = (tio.c_cflag & PARODD) != 0;
        state.Parity = odd ? kOddParity : kEvenParity;
#ifdef CMSPAR
        // With CMSPAR, PARODD no longer means odd: set it gives mark (3), clear it gives space
        // (4).
        if (tio.c_cflag & CMSPAR) state.Parity = odd ? kMarkParity : kSpaceParity;
#endif
    }
    // One flag holds both longer forms, so 1.5 stop bits (1) set through CommStateToTermios read
    // back as two (2).
    state.StopBits = (tio.c_cflag & CSTOPB) ? kTwoStopBits : fw::kOneStopBit;
    return state;
}

bool CommStateToTermios(const fw::CommState& state, termios& tio) {
    tcflag_t size = 0;
    switch (state.ByteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    tcflag_t parity = 0;
    switch (state.Parity) {
        case fw::kNoParity:
            break;
        case kOddParity:
            parity = PARENB | PARODD;
            break;
        case kEvenParity:
            parity = PARENB;
            break;
#ifdef CMSPAR
        case kMarkParity:
            parity = PARENB | CMSPAR | PARODD;
            break;
        case kSpaceParity:
            parity = PARENB | CMSPAR;
            break;
#endif
        default:
            // Where CMSPAR is not defined, mark and space parity end up here as well.
            return false;
    }
    if (state.StopBits != fw::kOneStopBit && state.StopBits != kOne5StopBits &&
        state.StopBits != kTwoStopBits)
        return false;

    // The first change to `tio`, so every refusal has to stay above it. Rate 0 is passed over
    // because B0 would drop the line.
    for (const Rate& rate : kRates) {
        if (rate.number == state.BaudRate && rate.number != 0) {
            cfsetispeed(&tio, rate.speed);
            cfsetospeed(&tio, rate.speed);
        }
    }

    tcflag_t parityBits = PARENB | PARODD;
#ifdef CMSPAR
    parityBits |= CMSPAR;
#endif
    tio.c_cflag &= ~(CSIZE | parityBits | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem's carrier line, and without CREAD nothing would be received.
    tio.c_cflag |= size | parity | CLOCAL | CREAD;
    if (state.StopBits != fw::kOneStopBit) tio.c_cflag |= CSTOPB;
    // Linux has one flag for both directions of hardware flow control.
    const std::uint32_t rtsHandshake = 2u << 12;
    // The RTS field is compared as a whole with 2 << 12 = 0x2000, since a field of 3 also contains
    // that bit but is another mode.
    if ((state.Flags & fw::kCommFlagOutxCtsFlow) ||
        (state.Flags & fw::kCommFlagRtsControlMask) == rtsHandshake)
        tio.c_cflag |= CRTSCTS;

    tio.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (state.Flags & kCommFlagParity) tio.c_iflag |= INPCK;
    if (state.Flags & fw::kCommFlagOutX) tio.c_iflag |= IXON;
    if (state.Flags & fw::kCommFlagInX) tio.c_iflag |= IXOFF;
    return true;
}

void MakeRaw(termios& tio) {
    cfmakeraw(&tio);
    // cfmakeraw may leave VMIN at 1, which would make a blocking read wait for a byte; with both
    // at 0 it returns 0 when nothing is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

}  // namespace posix
