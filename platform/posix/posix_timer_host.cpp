#include "platform/posix/posix_timer_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace posix {

namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;

// The signals that stop a download: Ctrl-C, a polite end (kill, a service
// manager), the end of the terminal's session, and Ctrl-\ (whose core dump
// would leave the displays under way erased, with no record).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// One process-wide interrupt pipe: the handler may only touch these.
int g_interruptPipe[2] = {-1, -1};
volatile sig_atomic_t g_firstSignal = 0;
// Set before the byte goes into the pipe: a wait reads the pipe only then.
volatile sig_atomic_t g_pending = 0;
struct sigaction g_previous[kStopSignalCount] {};

// Only the first signal counts: the Stop it presses ends every download with
// its record and its lock given up, and a later one (a closed window sends
// SIGHUP twice, an impatient Ctrl-C) must not cut that short. The mask of the
// handler holds the other stop signals meanwhile, so there is no race here.
void OnInterrupt(int signal) {
    if (g_firstSignal != 0) return;
    const int saved = errno;
    g_firstSignal = signal;
    g_pending = 1;
    const char byte = 1;
    (void)!write(g_interruptPipe[1], &byte, 1);
    errno = saved;
}

timespec ToTimespec(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

bool TakeInterrupt() {
    if (!g_pending) return false;
    char byte = 0;
    if (g_interruptPipe[0] < 0 || read(g_interruptPipe[0], &byte, 1) != 1) return false;
    g_pending = 0;
    return true;
}

}  // namespace

PosixTimerHost::PosixTimerHost() {
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (g_interruptPipe[0] < 0 && pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_interruptPipe[0] = g_interruptPipe[1] = -1;
}

PosixTimerHost::~PosixTimerHost() {
    if (m_armed)
        for (std::size_t i = 0; i < kStopSignalCount; ++i)
            sigaction(kStopSignals[i], &g_previous[i], nullptr);
    if (m_timerFd >= 0) close(m_timerFd);
}

std::uint64_t PosixTimerHost::NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * kNsPerSecond +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

void PosixTimerHost::SleepUntil(std::uint64_t deadlineNs) {
    const timespec ts = ToTimespec(deadlineNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool PosixTimerHost::WaitUntil(std::uint64_t deadlineNs) {
    if (TakeInterrupt()) return true;
    const bool timed = deadlineNs != fw::kNoDeadline;
    if (timed && m_timerFd < 0) {
        SleepUntil(deadlineNs);
        return TakeInterrupt();
    }
    // A deadline that has passed (ticks of several ports due together) needs
    // no timer and no wait.
    if (timed && deadlineNs <= NowNs()) return false;
    if (timed) {
        itimerspec spec{};
        spec.it_value = ToTimespec(deadlineNs);
        // A zero value would disarm the timer: a deadline at 0 is long past anyway.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) return false;
        timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }
    std::vector<pollfd> fds = {{g_interruptPipe[0], POLLIN, 0},
                               {timed ? m_timerFd : -1, POLLIN, 0}};
    for (const int fd : m_wakeFds) fds.push_back({fd, POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if ((fds[0].revents & POLLIN) && TakeInterrupt()) return true;
        // Early: the owner looks. A hang-up counts, or the wait would never
        // block again until its owner read the end.
        for (std::size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) return false;
        if (fds[1].revents & POLLIN) {
            std::uint64_t expirations = 0;
            (void)!read(m_timerFd, &expirations, sizeof expirations);
            return false;
        }
    }
}

void PosixTimerHost::AddWakeFd(int fd) {
    if (fd >= 0 && std::find(m_wakeFds.begin(), m_wakeFds.end(), fd) == m_wakeFds.end())
        m_wakeFds.push_back(fd);
}

void PosixTimerHost::RemoveWakeFd(int fd) {
    m_wakeFds.erase(std::remove(m_wakeFds.begin(), m_wakeFds.end(), fd), m_wakeFds.end());
}

void PosixTimerHost::ArmInterrupt() {
    if (m_armed) return;
    g_firstSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // One handler at a time: the first signal stays the first.
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    m_armed = true;
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
        m_armed = sigaction(kStopSignals[i], &action, &g_previous[i]) == 0 && m_armed;
}

bool PosixTimerHost::InterruptCame() {
    return g_pending != 0;
}

int PosixTimerHost::InterruptSignal() {
    return g_firstSignal;
}

}  // namespace posix
