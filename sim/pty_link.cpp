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
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/link_path.h"
#include "sim/pty_events.h"
#include "sim/transports.h"

namespace vksim {
namespace {

// The writes of one line follow each other within microseconds; lines come
// at least 30 ms apart.
constexpr Micros kBurstGapUs = 8'000;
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

// Reads the master until it has nothing more; false when nothing came.
bool DrainMaster(int master, std::vector<std::uint8_t>& data) {
    bool got = false;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            data.insert(data.end(), buffer, buffer + n);
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return got;  // EAGAIN while the slave is open, EIO while it is not
    }
}

// Reads the slave's file events on a thread of its own and stamps each as
// it comes: the main loop may sit in a read of the master while the kernel
// hands bytes over, and would stamp what came meanwhile late.
class EventWatcher {
public:
    explicit EventWatcher(int notify) : m_notify(notify) {
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~EventWatcher() {
        Poke(m_stop);
        m_thread.join();
        close(m_wake);
        close(m_stop);
    }
    // Readable while events wait.
    int WakeDescriptor() const { return m_wake; }
    bool Take(std::vector<TimedSlaveEvent>& out) {
        std::uint64_t count = 0;
        (void)!read(m_wake, &count, sizeof count);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_events.empty()) return false;
        out.insert(out.end(), m_events.begin(), m_events.end());
        m_events.clear();
        return true;
    }

private:
    void Run() {
        WakeQuickly();
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const ssize_t n = read(m_notify, buffer, sizeof buffer);
            const Micros t = NowUs();
            if (n <= 0) continue;
            std::vector<TimedSlaveEvent> batch;
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_OPEN) batch.push_back({SlaveEvent::Open, t});
                if (e->mask & IN_MODIFY) batch.push_back({SlaveEvent::Write, t});
                if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    batch.push_back({SlaveEvent::Close, t});
                }
                p += sizeof(inotify_event) + e->len;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.insert(m_events.end(), batch.begin(), batch.end());
            }
            Poke(m_wake);
        }
    }

    static void Poke(int fd) {
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }

    int m_notify;
    int m_wake = -1;
    int m_stop = -1;
    std::mutex m_mutex;
    std::vector<TimedSlaveEvent> m_events;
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
    Fd notify(inotify_init1(IN_CLOEXEC));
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
    EventWatcher watcher(notify.get());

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

    // After each burst: the end of the download, and the faults asked for.
    // False once the run is over.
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
    Micros lastEventUs = -1;
    for (;;) {
        Micros now = NowUs();
        // A burst is over once no slave is open and nothing came for a while.
        if (assembler.Pending() && assembler.OpenCount() == 0 && now - lastEventUs >= kBurstGapUs) {
            // A read waits for the kernel to hand over what it still holds
            // of the burst's writes.
            std::vector<std::uint8_t> late;
            if (mode != Mode::Stuffed && DrainMaster(master.get(), late)) {
                assembler.Add({}, late, now);
            }
            assembler.Flush();
            if (!Judge()) return end;
        }
        int waitMs = deadlines.WaitMs(now, end.why);
        if (waitMs < 0) break;
        if (assembler.Pending()) waitMs = std::min(waitMs, static_cast<int>(kBurstGapUs / 1000));
        pollfd fds[3] = {
            {watcher.WakeDescriptor(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {-1, POLLIN, 0}};
        // While no slave is open the master reports a hang-up without end,
        // so it is only watched while the writer holds the slave.
        if (mode != Mode::Stuffed && assembler.OpenCount() > 0) fds[2].fd = master.get();
        if (poll(fds, 3, waitMs) < 0 && errno != EINTR) {
            end.why = std::string("poll failed: ") + std::strerror(errno);
            break;
        }
        if (fds[1].revents & POLLIN) {
            end.why = "stopped by a signal";
            break;
        }
        // Settle: take bytes and events until neither has more, so that the
        // bytes of every write event seen are in hand.
        std::vector<TimedSlaveEvent> events;
        std::vector<std::uint8_t> data;
        Micros dataUs = -1;
        // A read of the master waits until the kernel has handed over the
        // bytes of every write whose event was taken before it.
        for (;;) {
            const Micros t = NowUs();
            bool got = watcher.Take(events);
            if (mode != Mode::Stuffed && DrainMaster(master.get(), data)) {
                if (dataUs < 0) dataUs = t;
                got = true;
            }
            if (!got) break;
        }
        if (events.empty() && data.empty()) continue;
        deadlines.lastActivity = lastEventUs = NowUs();

        if (mode == Mode::Stuffed) {
            // Past the display's own open and close, the writer's next open
            // that ends without a write, or only after the shortest write
            // time-out, is the one whose write failed.
            for (const TimedSlaveEvent& e : events) {
                if (!ownCloseSeen) {
                    ownCloseSeen = e.kind == SlaveEvent::Close;
                } else if (e.kind == SlaveEvent::Open) {
                    writerWrote = false;
                    writerOpenUs = e.t;
                } else if (e.kind == SlaveEvent::Write) {
                    writerWrote = true;
                } else if (!writerWrote || e.t - writerOpenUs >= kShortestWriteTimeoutUs) {
                    end.why =
                        "stopped reading after line " + std::to_string(options.stopReadingAfter);
                    return end;
                } else {
                    StuffTerminal(slaveName);  // it still found room: fill again
                    ownCloseSeen = false;
                }
            }
            continue;
        }
        assembler.Add(events, data, dataUs);
    }
    assembler.Flush();
    return end;
}

}  // namespace vksim
