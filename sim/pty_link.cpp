// The display on a pseudo-terminal. The writer opens the slave through the
// link for every write and closes it again; the kernel's file events on the
// slave show those opens, writes and closes in order, and the bytes arrive
// on the master. The display never keeps the slave open itself.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/link_path.h"
#include "sim/pty_events.h"
#include "sim/transports.h"

namespace vksim {
namespace {

// A write may take 100 ms plus 10 ms a byte before the writer gives up.
constexpr Micros kShortestWriteTimeoutUs = 100'000;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Removes the link at the end, if it is still ours.
class Link {
public:
    Link(std::string path, std::string target) : m_path(std::move(path)), m_target(target) {}
    ~Link() { Remove(); }
    bool Make(std::string& why) {
        const LinkCheck check = CheckLinkPath(m_path);
        if (check.spot == LinkSpot::Taken) {
            why = check.why;
            return false;
        }
        if (check.spot == LinkSpot::Stale) unlink(m_path.c_str());
        if (symlink(m_target.c_str(), m_path.c_str()) != 0) {
            why = "cannot link " + m_path + ": " + std::strerror(errno);
            return false;
        }
        m_made = true;
        return true;
    }
    void Remove() {
        if (!m_made) return;
        m_made = false;
        char target[256] = {};
        const ssize_t n = readlink(m_path.c_str(), target, sizeof target - 1);
        if (n > 0 && m_target == std::string(target, static_cast<std::size_t>(n))) {
            unlink(m_path.c_str());
        }
    }

private:
    std::string m_path;
    std::string m_target;
    bool m_made = false;
};

// A pause is judged between the stamps of two file events. The stamp thread
// looks for events at least every --look-ms, so that an event is known to
// have come after the last look that found none, even on a machine where the
// thread's wake-up is late.
// While bytes or events wait to be settled, the main loop looks this often.
constexpr int kSettleMs = 2;

// Reads the master until it has nothing more. The read that finds nothing
// first waits until the kernel has handed over the bytes of every write so
// far: it is the barrier, from its start to its end.
void DrainMaster(int master, std::vector<std::uint8_t>& data, Micros& barrierStart,
                 Micros& barrierEnd) {
    std::uint8_t buffer[65536];
    for (;;) {
        const Micros before = NowUs();
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            data.insert(data.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN while the slave is open, EIO while it is not
        barrierStart = before;
        barrierEnd = NowUs();
        return;
    }
}

// Reads the slave's file events on a thread of its own, at the highest
// priority the system allows, and stamps each. The thread cannot know when
// an event came, only that it came after its last look that found nothing
// and before the look that found it: the stamp is that look, its slack the
// time since the empty one. The thread looks every --look-ms (a millisecond
// unless told), and at once when an event comes, so on an idle machine the
// slack stays below about one look (a write's usually far below: the open of
// its cycle has just woken the thread); where the machine keeps the thread
// from running, the slack grows by as much, measured as it happens. Each look
// is a wake-up: a thousand a second for each display, which is what many
// displays on one machine want longer looks for.
class StampThread {
public:
    // With `raise` false the thread runs at nice 10, as the simulator's
    // main thread then does (--low-priority).
    StampThread(int notify, Micros watchedSince, int lookMs, bool raise)
        : m_notify(notify), m_lookMs(lookMs), m_raise(raise), m_look(watchedSince) {
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~StampThread() {
        Poke(m_stop);
        m_thread.join();
        close(m_wake);
        close(m_stop);
    }
    StampThread(const StampThread&) = delete;
    StampThread& operator=(const StampThread&) = delete;

    // Readable while events wait.
    int WakeDescriptor() const { return m_wake; }
    void Take(std::vector<TimedSlaveEvent>& out) {
        std::uint64_t count = 0;
        (void)!read(m_wake, &count, sizeof count);
        std::lock_guard<std::mutex> lock(m_mutex);
        out.insert(out.end(), m_events.begin(), m_events.end());
        m_events.clear();
    }
    // The start of the last look that found nothing: every event that came
    // before it has been stamped (and can be taken).
    Micros LastLook() const { return m_look.load(); }
    // The kernel's event queue overflowed: events were lost.
    bool Overflowed() const { return m_overflow.load(); }
    std::string Priority() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_priority;
    }

private:
    void Run() {
        const std::string priority = m_raise ? RaisePriority(0) : LowerPriority();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_priority = priority;
        }
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            for (;;) {
                const Micros before = NowUs();
                const ssize_t n = read(m_notify, buffer, sizeof buffer);
                const Micros after = NowUs();
                if (n <= 0) {
                    m_look.store(before);
                    break;
                }
                const Stamp at{after, after - m_look.load()};
                std::vector<TimedSlaveEvent> batch;
                for (char* p = buffer; p < buffer + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    if (e->mask & IN_Q_OVERFLOW) m_overflow.store(true);
                    if (e->mask & IN_OPEN) batch.push_back({SlaveEvent::Open, at});
                    if (e->mask & IN_MODIFY) batch.push_back({SlaveEvent::Write, at});
                    if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                        batch.push_back({SlaveEvent::Close, at});
                    }
                    p += sizeof(inotify_event) + e->len;
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_events.insert(m_events.end(), batch.begin(), batch.end());
                }
                Poke(m_wake);
            }
            pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(fds, 2, m_lookMs) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    static void Poke(int fd) {
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }

    int m_notify;
    int m_lookMs;
    bool m_raise;
    int m_wake = -1;
    int m_stop = -1;
    std::atomic<Micros> m_look;
    std::atomic<bool> m_overflow{false};
    std::mutex m_mutex;
    std::vector<TimedSlaveEvent> m_events;
    std::string m_priority = "not started";
    std::thread m_thread;
};

// Fills the terminal's buffer towards the master, so that the writer's next
// write cannot go through: a display that takes no more bytes. The kernel
// moves bytes on between its buffers for a while, so it fills until a write
// a moment after the last one still finds no room.
void StuffTerminal(const std::string& slave) {
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::vector<std::uint8_t> filler(4096, 0);
    for (int round = 0; round < 10; ++round) {
        int taken = 0;
        while (taken < 256 && write(fd, filler.data(), filler.size()) > 0) ++taken;
        if (taken == 0 && round > 0) break;
        usleep(2'000);
    }
    close(fd);
}

}  // namespace

RunEnd RunPseudoTerminal(const SimOptions& options, Checker& checker) {
    RunEnd end;
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char slaveName[128] = {};
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), slaveName, sizeof slaveName) != 0) {
        end.setupFailed = true;
        end.why = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return end;
    }
    fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    // On Linux the master's terminal settings are the slave's: raw, so that
    // the bytes arrive as written whatever the writer sets.
    termios tio{};
    if (tcgetattr(master.get(), &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master.get(), TCSANOW, &tio);
    }
    Fd notify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const Micros watchedSince = NowUs();
    if (notify.get() < 0 ||
        inotify_add_watch(notify.get(), slaveName,
                          IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        end.setupFailed = true;
        end.why = std::string("cannot watch the pseudo-terminal: ") + std::strerror(errno);
        return end;
    }
    Link link(options.link, slaveName);
    if (!link.Make(end.why)) {
        end.setupFailed = true;
        return end;
    }
    Fd signals(SignalDescriptor());
    StampThread stamps(notify.get(), watchedSince, static_cast<int>(options.lookMs),
                       !options.lowPriority);

    PtyAssembler assembler(checker);
    Deadlines deadlines;
    deadlines.start = NowUs();
    deadlines.timeoutUs = static_cast<Micros>(options.timeoutS * 1e6);
    deadlines.idleUs = static_cast<Micros>(options.idleS * 1e6);

    enum class Mode { Listening, Stuffed } mode = Mode::Listening;
    bool ownCloseSeen = false;
    bool writerWrote = false;
    Micros writerOpenUs = 0;
    const auto faultDue = [&checker](long after) {
        const Phase p = checker.phase();
        return after >= 0 && (p == Phase::Erase || p == Phase::Lines) &&
               checker.LinesCompleted() >= after;
    };

    // After each settling: the end of the download, and the faults asked
    // for. False once the run is over.
    const auto Judge = [&]() {
        if (checker.phase() == Phase::Done && deadlines.doneAt < 0) deadlines.doneAt = NowUs();
        if (mode == Mode::Listening && faultDue(options.refuseOpenAfter)) {
            link.Remove();
            end.why = "refused the open after line " + std::to_string(options.refuseOpenAfter);
            return false;
        }
        if (mode == Mode::Listening && faultDue(options.stopReadingAfter)) {
            StuffTerminal(slaveName);
            mode = Mode::Stuffed;
        }
        return true;
    };
    const auto finish = [&]() {
        assembler.Finish();
        end.stampPriority = stamps.Priority();
        end.mergedGroups = assembler.MergedGroups();
        return end;
    };
    for (;;) {
        int waitMs = deadlines.WaitMs(NowUs(), end.why);
        if (waitMs < 0) break;
        if (mode == Mode::Listening && assembler.Pending()) waitMs = std::min(waitMs, kSettleMs);
        if (!WaitForInput(stamps.WakeDescriptor(), signals.get(), waitMs, end.why)) break;
        if (stamps.Overflowed()) {
            end.why = "the kernel dropped events of the port (its queue overflowed)";
            break;
        }
        // The last look first: every event stamped before it is then among
        // those taken.
        const Micros look = stamps.LastLook();
        std::vector<TimedSlaveEvent> events;
        stamps.Take(events);
        if (!events.empty()) deadlines.lastActivity = NowUs();

        if (mode == Mode::Stuffed) {
            // Past the display's own open and close, the writer's next open
            // that ends without a write, or only after the shortest write
            // time-out, is the one whose write failed.
            for (const TimedSlaveEvent& e : events) {
                if (!ownCloseSeen) {
                    ownCloseSeen = e.kind == SlaveEvent::Close;
                } else if (e.kind == SlaveEvent::Open) {
                    writerWrote = false;
                    writerOpenUs = e.at.t;
                } else if (e.kind == SlaveEvent::Write) {
                    writerWrote = true;
                } else if (!writerWrote || e.at.t - writerOpenUs >= kShortestWriteTimeoutUs) {
                    end.why =
                        "stopped reading after line " + std::to_string(options.stopReadingAfter);
                    return finish();
                } else {
                    StuffTerminal(slaveName);  // it still found room: fill again
                    ownCloseSeen = false;
                }
            }
            continue;
        }
        if (events.empty() && !assembler.Pending()) continue;
        // The events taken, then a read of the master that waits for the
        // bytes of their writes.
        std::vector<std::uint8_t> data;
        Micros barrierStart = 0;
        Micros barrierEnd = 0;
        DrainMaster(master.get(), data, barrierStart, barrierEnd);
        if (!data.empty()) deadlines.lastActivity = barrierEnd;
        assembler.AddEvents(events);
        assembler.AddRead(data, barrierStart, barrierEnd);
        assembler.Settle(look);
        if (!Judge()) return finish();
    }
    return finish();
}

}  // namespace vksim
