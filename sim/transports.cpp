// What both ways of hearing a writer share: the clock, the signals that end
// a run and the wait on them, the stamp thread's priority and the run's
// deadlines.

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "sim/transports.h"

namespace vksim {

Micros NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Blocking comes first: an unblocked signal would take its default action and end the process
// instead of waiting in the descriptor. Threads inherit the mask, so call this before starting
// them.
int SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// True also comes back after a time-out or an interruption, so it does not promise that fd has
// data. A signal takes precedence over input that is ready too.
bool WaitForInput(int fd, int signals, int waitMs, std::string& why) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, waitMs) < 0 && errno != EINTR) {
        why = std::string("poll failed: ") + std::strerror(errno);
        return false;
    }
    if (fds[1].revents & POLLIN) {
        why = "stopped by a signal";
        return false;
    }
    return true;
}

std::string RaisePriority(int below) {
    const int top = sched_get_priority_max(SCHED_FIFO);
    int allowed = top;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(top)));
    }
    // With a top of 99, a limit of 50 and below at 10, this tries level 89, then 40.
    for (const int level : {top - below, allowed - below}) {
        if (level < sched_get_priority_min(SCHED_FIFO)) continue;
        sched_param param{};
        param.sched_priority = level;
        // The reset flag keeps threads and processes started later from inheriting the real-time
        // priority.
        if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
            return "real-time, level " + std::to_string(level) + " of " + std::to_string(top);
        }
    }
    // Starts at the strongest value, so the first one accepted is the best to be had.
    for (int nice = -20; nice < 0; ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0) {
            return "nice " + std::to_string(nice) + " (no right to a real-time priority)";
        }
    }
    return "normal (no right to a higher priority)";
}

std::string LowerPriority() {
    constexpr int kNice = 10;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice) != 0)
        return "normal (could not lower it)";
    return "nice " + std::to_string(kNice) + " (asked for a low priority)";
}

// With a start at 0, a time-out of 120 s, an idle time of 10 s and activity last seen at 5 s, the
// wait ends at 15 s. A negative lastActivity or doneAt means not yet, and its deadline is left
// out.
int Deadlines::WaitMs(Micros now, std::string& why) const {
    constexpr Micros kGraceUs = 300'000;
    Micros due = start + timeoutUs;
    const char* reason = "overall time-out";
    if (lastActivity >= 0 && lastActivity + idleUs < due) {
        due = lastActivity + idleUs;
        reason = "idle time-out";
    }
    if (doneAt >= 0 && doneAt + kGraceUs < due) {
        due = doneAt + kGraceUs;
        reason = "end-of-file record";
    }
    if (now >= due) {
        why = reason;
        return -1;
    }
    // Rounds up, so 1 us left waits 1 ms; rounding down would give 0 and make the caller spin
    // until the deadline.
    return static_cast<int>((due - now + 999) / 1000);
}

}  // namespace vksim
