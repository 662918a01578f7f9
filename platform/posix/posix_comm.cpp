#include "platform/posix/posix_comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace posix {

namespace {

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

// A port as Windows opens one: binary, DTR and RTS raised while open.
constexpr std::uint32_t kInitialFlags = fw::kCommFlagBinary | (1u << 4) | (1u << 12);

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

fw::WriteResult Failed(std::uint32_t written, int error) {
    fw::WriteResult result;
    result.status = fw::WriteStatus::Error;
    result.bytesWritten = written;
    result.error = static_cast<std::uint32_t>(error);
    return result;
}

}  // namespace

fw::CommState CommStateFromTermios(const termios& tio, std::uint32_t flags) {
    fw::CommState state;
    const speed_t speed = cfgetospeed(&tio);
    for (const Rate& rate : kRates)
        if (rate.speed == speed) state.BaudRate = rate.number;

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
        if (tio.c_cflag & CMSPAR) state.Parity = odd ? kMarkParity : kSpaceParity;
#endif
    }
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
            return false;
    }
    if (state.StopBits != fw::kOneStopBit && state.StopBits != kOne5StopBits &&
        state.StopBits != kTwoStopBits)
        return false;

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
    tio.c_cflag |= size | parity | CLOCAL | CREAD;
    if (state.StopBits != fw::kOneStopBit) tio.c_cflag |= CSTOPB;
    // Linux has one flag for both directions of hardware flow control.
    const std::uint32_t rtsHandshake = 2u << 12;
    if ((state.Flags & fw::kCommFlagOutxCtsFlow) ||
        (state.Flags & fw::kCommFlagRtsControlMask) == rtsHandshake)
        tio.c_cflag |= CRTSCTS;

    tio.c_iflag &= ~(INPCK | IXON | IXOFF);
    if (state.Flags & kCommFlagParity) tio.c_iflag |= INPCK;
    if (state.Flags & fw::kCommFlagOutX) tio.c_iflag |= IXON;
    if (state.Flags & fw::kCommFlagInX) tio.c_iflag |= IXOFF;
    return true;
}

PosixCommApi::~PosixCommApi() {
    while (!m_ports.empty()) CloseHandle(m_ports.begin()->first);
}

PosixCommApi::Port* PosixCommApi::Find(fw::PortHandle port) {
    const auto it = m_ports.find(static_cast<int>(port));
    return it == m_ports.end() ? nullptr : &it->second;
}

fw::PortHandle PosixCommApi::OpenExclusive(const CString& name) {
    // Non-blocking, so that a serial line without carrier cannot stall the
    // open; writes wait through poll.
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fw::kInvalidPort;
    // TIOCEXCL keeps out other opens of the terminal, but not root's; the
    // lock keeps out every program that asks for it, this one included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return fw::kInvalidPort;
    }
    Port port;
    termios tio{};
    port.isTerminal = tcgetattr(fd, &tio) == 0;
    if (port.isTerminal) {
        ioctl(fd, TIOCEXCL);
        // Bytes go out as written: no output processing, no echo, no line
        // discipline, whatever the port is called.
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            ioctl(fd, TIOCNXCL);
            close(fd);
            return fw::kInvalidPort;
        }
    }
    port.flags = kInitialFlags;
    m_ports[fd] = port;
    return fd;
}

bool PosixCommApi::GetCommState(fw::PortHandle port, fw::CommState& state) {
    Port* p = Find(port);
    termios tio{};
    if (!p || !p->isTerminal || tcgetattr(static_cast<int>(port), &tio) != 0) return false;
    state = CommStateFromTermios(tio, p->flags);
    return true;
}

bool PosixCommApi::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    Port* p = Find(port);
    termios tio{};
    if (!p || !p->isTerminal || tcgetattr(static_cast<int>(port), &tio) != 0) return false;
    if (!CommStateToTermios(state, tio)) return false;
    if (tcsetattr(static_cast<int>(port), TCSANOW, &tio) != 0) return false;
    p->flags = state.Flags;
    return true;
}

bool PosixCommApi::SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) {
    Port* p = Find(port);
    if (!p) return false;
    p->timeouts = timeouts;
    return true;
}

bool PosixCommApi::EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) {
    if (!Find(port)) return false;
    int bits = TIOCM_DTR;
    const unsigned long request = function == fw::CommFunction::SetDtr ? TIOCMBIS : TIOCMBIC;
    return ioctl(static_cast<int>(port), request, &bits) == 0;
}

fw::WriteResult PosixCommApi::Write(fw::PortHandle port, const std::uint8_t* data,
                                    std::uint32_t length) {
    Port* p = Find(port);
    if (!p) return Failed(0, EBADF);
    const int fd = static_cast<int>(port);

    // No time-out when both parts are zero, as on Windows.
    const std::uint64_t budget =
        p->timeouts.WriteTotalTimeoutConstant +
        static_cast<std::uint64_t>(p->timeouts.WriteTotalTimeoutMultiplier) * length;
    const bool timed = budget != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);

    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed(done, errno);
        // The terminal's buffer is full: wait until it takes more, or the time is up.
        pollfd pfd{fd, POLLOUT, 0};
        const int wait = timed ? MillisecondsLeft(deadline) : -1;
        if (timed && wait == 0) return Failed(done, ETIMEDOUT);
        if (poll(&pfd, 1, wait) < 0 && errno != EINTR) return Failed(done, errno);
    }

    // The call ends when the bytes have left, as a serial write does on
    // Windows, so that DTR drops only after the last of them.
    if (p->isTerminal) {
        for (;;) {
            int queued = 0;
            if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
            const int wait = timed ? MillisecondsLeft(deadline) : 1;
            if (timed && wait == 0) {
                const auto left = static_cast<std::uint32_t>(queued);
                return Failed(left < length ? length - left : 0, ETIMEDOUT);
            }
            poll(nullptr, 0, wait < 2 ? wait : 2);
        }
    }

    fw::WriteResult result;
    result.status = fw::WriteStatus::Ok;
    result.bytesWritten = done;
    return result;
}

bool PosixCommApi::CloseHandle(fw::PortHandle port) {
    const auto it = m_ports.find(static_cast<int>(port));
    if (it == m_ports.end()) return false;
    // Exclusive mode outlives the descriptor on the terminal itself, so it
    // goes first: the next cycle must be able to open the port again.
    if (it->second.isTerminal) ioctl(it->first, TIOCNXCL);
    m_ports.erase(it);
    return close(static_cast<int>(port)) == 0;
}

}  // namespace posix
