// The bounds and the order of the work are the Linux server's
// (platform/posix/web_server.cpp); what differs is Winsock's: select() in
// place of poll(), a loopback datagram in place of the wake pipe, and only
// calls that Windows XP's ws2_32 has (no inet_pton, inet_ntop or WSAPoll).
// Windows gives sockets no small descriptor limit, so there is no reserve to
// keep for the downloads; select()'s own bound is the one kept.

// Enough for every connection, the listening socket and the wake.
#define FD_SETSIZE 256
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/web_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <thread>

#include "platform/win32/system_text.h"
#include "platform/win32/win32.h"

namespace win32 {

namespace {

std::uint64_t SteadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::size_t kMostConnections = FD_SETSIZE - 2;

// After accept() found no buffer or socket to spare, the time before it tries
// again (the listening socket stays readable: selecting it at once would spin).
constexpr std::uint64_t kAcceptPauseNs = 100 * kMs;

// Winsock, started once for the process; it stays up until the process ends.
bool StartWinsock(std::string& why) {
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) why = SystemText(static_cast<DWORD>(started));
    return started == 0;
}

// A socket no child process inherits, as O_CLOEXEC on Linux.
void KeepToThisProcess(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool MakeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// A client's address as text, without its port: the unit its wrong tokens
// are counted by. getnameinfo is in ws2_32 from Windows XP on.
std::string PeerName(const sockaddr_storage& from, int length) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, text, sizeof text, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return std::string();
    // A link-local address's zone is not part of the peer.
    std::string name = text;
    if (const std::size_t zone = name.find('%'); zone != std::string::npos) name.resize(zone);
    return name;
}

// Dropped: a reset, so that what it left unread goes with it.
void Reset(SOCKET s) {
    const linger abort{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    closesocket(s);
}

bool WouldBlock() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

// The wake of the server's thread: a datagram socket on loopback that the
// thread selects with the rest and its owner sends one byte to. Without it
// (no loopback socket to be had) the thread still ends within its 100 ms turn.
struct Wake {
    SOCKET socket = INVALID_SOCKET;
    sockaddr_in address{};

    Wake() {
        socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (socket == INVALID_SOCKET) return;
        KeepToThisProcess(socket);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            !MakeNonBlocking(socket)) {
            closesocket(socket);
            socket = INVALID_SOCKET;
        }
    }
    ~Wake() {
        if (socket != INVALID_SOCKET) closesocket(socket);
    }
    void Ring() {
        if (socket == INVALID_SOCKET) return;
        sendto(socket, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    void Drain() {
        char bytes[16];
        while (recv(socket, bytes, sizeof bytes, 0) > 0) {
        }
    }
};

struct Connection {
    SOCKET fd = INVALID_SOCKET;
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
    Server(SOCKET listenSocket, int port, WebServerLimits limits)
        : m_listen(listenSocket),
          m_port(port),
          m_limits(Bounded(std::move(limits))),
          m_clock(m_limits.clockNs ? m_limits.clockNs : SteadyNs) {}

    ~Server() override {
        if (m_thread.joinable()) {
            m_stop = true;
            m_wake.Ring();
            m_thread.join();
        }
        for (Connection& c : m_conns) closesocket(c.fd);
        closesocket(m_listen);
    }

    int Port() const override { return m_port; }

    void Serve(fw::IWebService& service) override {
        m_service = &service;
        m_thread = std::thread([this] { Run(); });
    }

private:
    static WebServerLimits Bounded(WebServerLimits limits) {
        limits.maxConnections = std::min(limits.maxConnections, kMostConnections);
        return limits;
    }

    // --- the server's thread
    void Run() {
        while (!m_stop) {
            const std::uint64_t now = Now();
            Publish(now);
            fd_set readable;
            fd_set writable;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            // While accepting is paused, the listening socket is left out.
            const bool accepting = now >= m_acceptPausedUntilNs;
            if (accepting) FD_SET(m_listen, &readable);
            if (m_wake.socket != INVALID_SOCKET) FD_SET(m_wake.socket, &readable);
            std::uint64_t wakeNs = now + 100 * kMs;  // the view is pulled ten times a second
            if (!accepting) wakeNs = std::min(wakeNs, m_acceptPausedUntilNs);
            for (Connection& c : m_conns) {
                FD_SET(c.fd, &readable);
                if (!c.out.empty() && now >= c.holdUntilNs) FD_SET(c.fd, &writable);
                if (c.deadlineNs != 0) wakeNs = std::min(wakeNs, c.deadlineNs);
                if (c.holdUntilNs > now) wakeNs = std::min(wakeNs, c.holdUntilNs);
            }
            const std::uint64_t timeoutMs = wakeNs > now ? (wakeNs - now + kMs - 1) / kMs : 0;
            if (readable.fd_count == 0) {
                // select() refuses empty sets: a pause and no wake to wait on.
                Sleep(static_cast<DWORD>(timeoutMs));
            } else {
                timeval timeout{static_cast<long>(timeoutMs / 1000),
                                static_cast<long>(timeoutMs % 1000 * 1000)};
                if (select(0, &readable, &writable, nullptr, &timeout) == SOCKET_ERROR &&
                    WSAGetLastError() != WSAEINTR)
                    break;
            }
            if (m_wake.socket != INVALID_SOCKET && FD_ISSET(m_wake.socket, &readable))
                m_wake.Drain();
            for (auto it = m_conns.begin(); it != m_conns.end();) {
                Connection& c = *it;
                bool keep = true;
                if (FD_ISSET(c.fd, &readable)) keep = Read(c);
                if (keep && (FD_ISSET(c.fd, &writable) ||
                             (c.holdUntilNs != 0 && Now() >= c.holdUntilNs)))
                    keep = Write(c);
                if (keep && !InTime(c, Now())) {
                    Reset(c.fd);
                    it = m_conns.erase(it);
                } else if (!keep) {
                    closesocket(c.fd);
                    it = m_conns.erase(it);
                } else {
                    ++it;
                }
            }
            // After the connections' turn: taking a place may drop one of them.
            if (accepting && FD_ISSET(m_listen, &readable)) Accept();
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
                c.out += ": still here\n\n";
                c.lastEventNs = now;
            }
            // A client that does not read is dropped, not buffered for.
            if (c.out.size() > m_limits.maxUnsent) c.deadlineNs = now;
        }
    }

    void Accept() {
        // A few at a time: the rest wait in the backlog until the next turn
        // has read the heads of these (under a burst, a head comes a moment
        // after its connection, and counting it unfinished would refuse it).
        for (std::size_t taken = 0; taken < m_limits.maxUnfinishedPerPeer; ++taken) {
            sockaddr_storage address{};
            int length = sizeof address;
            const SOCKET fd = accept(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
            if (fd == INVALID_SOCKET) {
                const int error = WSAGetLastError();
                if (error == WSAEMFILE || error == WSAENOBUFS)
                    m_acceptPausedUntilNs = Now() + kAcceptPauseNs;
                return;
            }
            KeepToThisProcess(fd);
            // An accepted socket takes the listening one's mode; said again
            // so that no blocking call can hold the server's thread.
            if (!MakeNonBlocking(fd)) {
                closesocket(fd);
                continue;
            }
            const std::string peer = PeerName(address, length);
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
            // `out`, where the bounds see it, not in the system.
            const int sendBuffer = 16 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
                       sizeof sendBuffer);
            Connection c;
            c.fd = fd;
            c.peer = peer;
            c.deadlineNs = Now() + m_limits.headTimeoutMs * kMs;
            m_conns.push_back(std::move(c));
            // A head that came with the connection is taken at once, so that
            // only heads still on their way count as unfinished to the next.
            if (!Read(m_conns.back())) {
                closesocket(m_conns.back().fd);
                m_conns.pop_back();
            }
        }
    }

    void Refuse(SOCKET fd) {
        const std::string busy = m_service->Busy();
        send(fd, busy.data(), static_cast<int>(busy.size()), 0);
        closesocket(fd);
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

    std::uint64_t Now() const { return m_clock(); }

    bool Read(Connection& c) {
        char buffer[4096];
        for (;;) {
            const int n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0) return false;  // the client closed
            if (n == SOCKET_ERROR) return WouldBlock();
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
            const int chunk = static_cast<int>(std::min<std::size_t>(c.out.size(), 1 << 20));
            const int n = send(c.fd, c.out.data(), chunk, 0);
            if (n == SOCKET_ERROR) return WouldBlock();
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
            shutdown(c.fd, SD_SEND);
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

    SOCKET m_listen;
    const int m_port;
    const WebServerLimits m_limits;
    const std::function<std::uint64_t()> m_clock;
    fw::IWebService* m_service = nullptr;
    std::uint64_t m_acceptPausedUntilNs = 0;
    std::list<Connection> m_conns;
    Wake m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// `host` as an address of `family`: WSAStringToAddressA, which every Windows
// with Winsock 2 has (inet_pton is Vista's). The program's rules checked the
// text's shape already; this says whether it is an address at all.
bool ParseAddress(const std::string& host, int family, sockaddr_storage& storage, int& length) {
    std::string text = host;  // the call takes a writable string
    storage = sockaddr_storage{};
    length = sizeof storage;
    return WSAStringToAddressA(text.data(), family, nullptr,
                               reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
           storage.ss_family == family;
}

}  // namespace

std::unique_ptr<fw::IWebListener> ListenForWeb(const std::string& host, bool v6, int port,
                                               bool& badAddress, std::string& why,
                                               WebServerLimits limits) {
    badAddress = false;
    if (!StartWinsock(why)) return nullptr;
    sockaddr_storage storage{};
    int length = 0;
    const int family = v6 ? AF_INET6 : AF_INET;
    if (!ParseAddress(host, family, storage, length)) {
        badAddress = true;
        return nullptr;
    }
    if (v6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(static_cast<u_short>(port));
    else
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(static_cast<u_short>(port));
    const SOCKET fd = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd != INVALID_SOCKET) {
        KeepToThisProcess(fd);
        // No other program may take the port over while this one listens
        // (Windows lets SO_REUSEADDR steal a bound port; this forbids it).
        const BOOL on = TRUE;
        setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        // IPv6 only where the system would also take IPv4 (Vista on); XP's
        // IPv6 sockets are that already and refuse the option.
        const DWORD v6Only = 1;
        if (v6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                       sizeof v6Only);
    }
    if (fd == INVALID_SOCKET || !MakeNonBlocking(fd) ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 128) != 0) {
        why = SystemText(static_cast<DWORD>(WSAGetLastError()));
        if (fd != INVALID_SOCKET) closesocket(fd);
        return nullptr;
    }
    // Port 0: the one the system chose.
    length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    const int bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return std::make_unique<Server>(fd, bound, limits);
}

}  // namespace win32
