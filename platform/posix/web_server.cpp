#include "platform/posix/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

namespace posix {

namespace {

std::uint64_t SteadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

constexpr std::uint64_t kMs = 1'000'000;

// A client's address as text, without its port: the unit its wrong tokens
// are counted by.
std::string PeerName(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text,
                  sizeof text);
    else if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text,
                  sizeof text);
    return text;
}

// After accept() found no descriptor to spare, the time before it tries again
// (the listening socket stays readable: polling it at once would spin).
constexpr std::uint64_t kAcceptPauseNs = 100 * kMs;

// Dropped: a reset, so that what it left unread goes with it.
void Reset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

struct Connection {
    int fd = -1;
    std::string in;
    std::string out;
    bool answered = false;  // the head was read; `out` holds the answer
    bool events = false;    // an event stream: stays open
    bool draining = false;  // answered and shut for writing: reading to its end
    // The client's address, numeric, without its port: its wrong tokens and
    // its share of the places go by it.
    std::string peer;
    // The answer waits until then (a wrong token); 0: it goes at once.
    std::uint64_t holdUntilNs = 0;
    std::uint64_t deadlineNs = 0;
    std::uint64_t lastWriteNs = 0;
    std::uint64_t lastEventNs = 0;
};

class Server : public fw::IWebListener {
public:
    Server(int listenFd, int port, WebServerLimits limits)
        : m_listen(listenFd),
          m_port(port),
          m_limits(std::move(limits)),
          m_clock(m_limits.clockNs ? m_limits.clockNs : SteadyNs) {
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    }

    ~Server() override {
        if (m_thread.joinable()) {
            // The flag goes up before the byte is written, so a woken thread finds it set. The
            // join must precede the closing below, as the thread uses these descriptors until it
            // ends.
            m_stop = true;
            if (m_wake[1] >= 0) (void)!write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (Connection& c : m_conns) close(c.fd);
        close(m_listen);
        if (m_wake[0] >= 0) close(m_wake[0]);
        if (m_wake[1] >= 0) close(m_wake[1]);
    }

    int Port() const override { return m_port; }

    void Serve(fw::IWebService& service) override {
        m_service = &service;
        // To be called once: assigning to a std::thread that is still joinable terminates the
        // process.
        m_thread = std::thread([this] { Run(); });
    }

private:
    // --- the server's thread
    void Run() {
        while (!m_stop) {
            const std::uint64_t now = Now();
            Publish(now);
            std::vector<pollfd> fds;
            // While accepting is paused, the listening socket is left out (-1).
            const bool accepting = now >= m_acceptPausedUntilNs;
            fds.push_back({accepting ? m_listen : -1, POLLIN, 0});
            fds.push_back({m_wake[0], POLLIN, 0});
            std::uint64_t wakeNs = now + 100 * kMs;  // the view is pulled ten times a second
            if (!accepting) wakeNs = std::min(wakeNs, m_acceptPausedUntilNs);
            for (Connection& c : m_conns) {
                short events = POLLIN;
                if (!c.out.empty() && now >= c.holdUntilNs) events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                if (c.deadlineNs != 0) wakeNs = std::min(wakeNs, c.deadlineNs);
                if (c.holdUntilNs > now) wakeNs = std::min(wakeNs, c.holdUntilNs);
            }
            const int timeoutMs =
                static_cast<int>(wakeNs > now ? (wakeNs - now + kMs - 1) / kMs : 0);
            if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
            auto it = m_conns.begin();
            for (std::size_t i = 2; i < fds.size() && it != m_conns.end(); ++i) {
                Connection& c = *it;
                bool keep = true;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = Read(c);
                if (keep && ((fds[i].revents & POLLOUT) ||
                             (c.holdUntilNs != 0 && Now() >= c.holdUntilNs)))
                    keep = Write(c);
                if (keep && !InTime(c, Now())) {
                    Reset(c.fd);
                    it = m_conns.erase(it);
                } else if (!keep) {
                    close(c.fd);
                    it = m_conns.erase(it);
                } else {
                    ++it;
                }
            }
            // After the connections' turn: taking a place may drop one of them.
            if (fds[0].revents & POLLIN) Accept();
        }
    }

    // What the service has for the event streams now goes out to each.
    void Publish(std::uint64_t now) {
        const std::string text = m_service->Publish(now);
        for (Connection& c : m_conns) {
            if (!c.events || !c.answered) continue;
            if (!text.empty()) {
                c.out += text;
                c.lastEventNs = now;
            } else if (now - c.lastEventNs >= m_limits.keepAliveMs * kMs) {
                // A line starting with a colon is a comment in the event stream format, so clients
                // ignore it, but it keeps a quiet connection in use.
                c.out += ": still here\n\n";
                c.lastEventNs = now;
            }
            // A client that does not read is dropped, not buffered for.
            if (c.out.size() > m_limits.maxUnsent) c.deadlineNs = now;
        }
    }

    void Accept() {
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&address), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    m_acceptPausedUntilNs = Now() + kAcceptPauseNs;
                return;
            }
            if (!Spare(fd)) {
                // What is left is the downloads': this one is told, and the
                // rest wait in the backlog.
                Refuse(fd);
                m_acceptPausedUntilNs = Now() + kAcceptPauseNs;
                return;
            }
            const std::string peer = PeerName(address);
            std::size_t fromPeer = 0;
            std::size_t unfinished = 0;
            for (const Connection& c : m_conns) {
                if (c.peer != peer) continue;
                ++fromPeer;
                if (!c.answered) ++unfinished;
            }
            // One address cannot take every place, nor hold many heads open;
            // when all places are taken, a head not yet whole gives way first.
            if (fromPeer >= m_limits.maxPerPeer || unfinished >= m_limits.maxUnfinishedPerPeer ||
                (m_conns.size() >= m_limits.maxConnections && !DropAnUnfinishedHead())) {
                Refuse(fd);
                continue;
            }
            // A small send buffer: what a client leaves unread waits in
            // `out`, where the bounds see it, not in the kernel.
            const int sendBuffer = 16 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            Connection c;
            c.fd = fd;
            c.peer = peer;
            c.deadlineNs = Now() + m_limits.headTimeoutMs * kMs;
            m_conns.push_back(std::move(c));
        }
    }

    void Refuse(int fd) {
        const std::string busy = m_service->Busy();
        (void)!send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
    }

    // The oldest connection whose head is not whole yet goes; false: none.
    bool DropAnUnfinishedHead() {
        for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
            if (it->answered) continue;
            Reset(it->fd);
            m_conns.erase(it);
            return true;
        }
        return false;
    }

    // Whether `fd`, just accepted, leaves the reserve free: the process's
    // open descriptors counted, since a low number says nothing of those
    // above it.
    bool Spare(int fd) const {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
        if (static_cast<rlim_t>(fd) + 1 + m_limits.fdReserve > limit.rlim_cur) return false;
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr) return false;  // not even one more to look with
        rlim_t open = 0;
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++open;
        closedir(dir);
        // The directory's own descriptor was among them.
        return open - 1 + m_limits.fdReserve <= limit.rlim_cur;
    }

    std::uint64_t Now() const { return m_clock(); }

    bool Read(Connection& c) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0) return false;  // the client closed
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (c.answered) continue;  // anything after the head is not read
            c.in.append(buffer, static_cast<std::size_t>(n));
            fw::IWebService::Reply reply;
            const std::uint64_t now = Now();
            if (!m_service->Answer(c.in, c.peer, now, reply)) continue;
            c.in.clear();
            c.in.shrink_to_fit();
            c.answered = true;
            c.events = reply.stream;
            c.out = std::move(reply.bytes);
            c.holdUntilNs = reply.holdNs == 0 ? 0 : now + reply.holdNs;
            c.lastWriteNs = c.lastEventNs = std::max(now, c.holdUntilNs);
            c.deadlineNs = c.lastWriteNs + m_limits.stallTimeoutMs * kMs;
            return Write(c);
        }
    }

    bool Write(Connection& c) {
        if (c.holdUntilNs != 0) {
            if (Now() < c.holdUntilNs) return true;
            c.holdUntilNs = 0;
        }
        while (!c.out.empty()) {
            const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.out.erase(0, static_cast<std::size_t>(n));
            c.lastWriteNs = Now();
        }
        if (c.events) {
            c.deadlineNs = 0;  // nothing owed: a quiet stream has no deadline
            return true;
        }
        if (c.answered && !c.draining) {
            // Shut for writing and read to the client's end, so that a close
            // with unread input cannot cut the answer short.
            shutdown(c.fd, SHUT_WR);
            c.draining = true;
            c.deadlineNs = Now() + 2000 * kMs;
        }
        return true;
    }

    // A connection past its deadline: a head not sent in time, an answer or
    // an event stream whose client stopped reading, a drain that never ends.
    // An answer's time counts from its last byte taken: a slow reader that
    // keeps reading is never cut.
    bool InTime(Connection& c, std::uint64_t now) {
        if (c.answered && !c.draining && !c.out.empty()) {
            if (c.events && c.out.size() > m_limits.maxUnsent) return false;
            c.deadlineNs = c.lastWriteNs + m_limits.stallTimeoutMs * kMs;
        }
        return c.deadlineNs == 0 || now < c.deadlineNs;
    }

    int m_listen;
    const int m_port;
    const WebServerLimits m_limits;
    const std::function<std::uint64_t()> m_clock;
    fw::IWebService* m_service = nullptr;
    std::uint64_t m_acceptPausedUntilNs = 0;
    std::list<Connection> m_conns;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// Returns null on failure in two ways: `badAddress` for a host that is not a numeric address of
// the chosen family (a name such as localhost is not resolved), or the system's reason in `why`.
std::unique_ptr<fw::IWebListener> ListenForWeb(const std::string& host, bool v6, int port,
                                               bool& badAddress, std::string& why,
                                               WebServerLimits limits) {
    badAddress = false;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
            badAddress = true;
            return nullptr;
        }
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) {
            badAddress = true;
            return nullptr;
        }
        length = sizeof *in4;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 listener from also claiming IPv4, so that one of each can share a port number.
    if (fd >= 0 && v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(fd, 128) != 0) {
        // Taken before the close, which could overwrite errno.
        why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // Port 0: the one the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    const int bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return std::make_unique<Server>(fd, bound, limits);
}

}  // namespace posix
