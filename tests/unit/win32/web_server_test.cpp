// The live view's Winsock server on real loopback sockets, on a clock of the
// test's: fair to every client (the bounds per peer address, heads not yet
// whole giving way first), time-outs that count what a client takes, and the
// station's head rules on the wire.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli/web/station_service.h"
#include "platform/win32/web_server.h"

namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

// Answers every whole head with `body`.
class Service : public fw::IWebService {
public:
    explicit Service(std::string body) : m_body(std::move(body)) {}
    bool Answer(const std::string& received, const std::string&, std::uint64_t, Reply& reply) override {
        if (received.find("\r\n\r\n") == std::string::npos) return false;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) +
                      "\r\nConnection: close\r\n\r\n" + m_body;
        return true;
    }
    std::string Busy() override { return "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"; }
    std::string Publish(std::uint64_t) override { return std::string(); }

private:
    const std::string m_body;
};

sockaddr_in Loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = inet_addr(address);
    return a;
}

// A client from `from` (any 127/8 address), every wait on it bounded.
SOCKET Connect(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    const DWORD boundMs = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&boundMs), sizeof boundMs);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&boundMs), sizeof boundMs);
    const sockaddr_in self = Loopback(from, 0);
    EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self), 0) << WSAGetLastError();
    const sockaddr_in server = Loopback("127.0.0.1", port);
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0)
        << WSAGetLastError();
    return s;
}

void Send(SOCKET s, const std::string& text) { send(s, text.data(), static_cast<int>(text.size()), 0); }

// The answer's status line; "" when the connection ends (or the bound passes) first.
std::string StatusLine(SOCKET s) {
    std::string got;
    char c = 0;
    while (got.size() < 200 && recv(s, &c, 1, 0) == 1) {
        if (c == '\n') return got.substr(0, got.size() - (!got.empty() && got.back() == '\r'));
        got += c;
    }
    return std::string();
}

// Exactly `n` bytes; false when the connection ends first.
bool ReadBytes(SOCKET s, std::size_t n) {
    std::vector<char> buffer(n);
    std::size_t got = 0;
    while (got < n) {
        const int r = recv(s, buffer.data() + got, static_cast<int>(n - got), 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Whether the server cut the connection within the bound, without taking a
// byte from it (a read would be progress): the reset or the end shows on
// WSAPoll (the test runner is no XP program) even while data waits unread.
bool CutWithoutReading(SOCKET s, int boundMs) {
    for (int waited = 0; waited <= boundMs; waited += 10) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        if (WSAPoll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0) return true;
        Sleep(10);
    }
    return false;
}

class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    std::unique_ptr<fw::IWebListener> Listen(win32::WebServerLimits limits, Service& service) {
        limits.clockNs = [this] { return now.load(); };
        bool badAddress = false;
        std::string why;
        std::unique_ptr<fw::IWebListener> listener =
            win32::ListenForWeb("127.0.0.1", false, 0, badAddress, why, std::move(limits));
        EXPECT_TRUE(listener) << why;
        if (listener) listener->Serve(service);
        return listener;
    }
    ~WebServer() override {
        for (const SOCKET s : sockets) closesocket(s);
    }
    SOCKET Client(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        sockets.push_back(Connect(port, from, receiveBuffer));
        return sockets.back();
    }
    std::atomic<std::uint64_t> now{kSecondNs};
    std::vector<SOCKET> sockets;
};

// The address rules of the bind: a text that is no address is said so, and
// port 0 is the system's choice.
TEST_F(WebServer, BindsNumericAddressesOnly) {
    struct Case {
        const char* host;
        bool v6;
        bool bad;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", false, false},
                                           {"127.0.0.256", false, true},
                                           {"::1", false, true},
                                           {"127.0.0.1", true, true}}) {
        bool badAddress = false;
        std::string why;
        const auto listener = win32::ListenForWeb(c.host, c.v6, 0, badAddress, why);
        EXPECT_EQ(badAddress, c.bad) << c.host << " " << why;
        EXPECT_EQ(listener == nullptr, c.bad) << c.host;
        if (listener) {
            EXPECT_GT(listener->Port(), 0);
        }
    }
}

// A peer that opens many connections and sends a byte now and then holds a
// few places; a client from elsewhere still gets its answers. When every
// place is taken, a head not yet whole gives way.
TEST_F(WebServer, APeerWithManySlowHeadsLeavesPlacesForOthers) {
    struct Case {
        const char* what;
        std::size_t maxConnections;
        int slow;
        std::vector<const char*> from;
    };
    for (const Case& c : std::vector<Case>{
             {"60 from one address", 64, 60, {"127.0.0.2"}},
             {"every place taken by slow heads", 8, 8,
              {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
         }) {
        SCOPED_TRACE(c.what);
        Service service("ok");
        win32::WebServerLimits limits;
        limits.maxConnections = c.maxConnections;
        const auto listener = Listen(limits, service);
        std::vector<SOCKET> slow;
        for (int i = 0; i < c.slow; ++i)
            slow.push_back(Client(listener->Port(), c.from[i % c.from.size()]));
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t byte = 0; byte < 5; ++byte) {
            for (const SOCKET s : slow) Send(s, head.substr(byte, 1));
            now += kSecondNs;
            const SOCKET s = Client(listener->Port());
            Send(s, head + "\r\n");
            EXPECT_EQ(StatusLine(s), "HTTP/1.1 200 OK") << "second " << byte;
        }
    }
}

TEST_F(WebServer, AllPlacesTakenByAnswersUnderWayRefusesTheNext) {
    Service service(std::string(4 << 20, 'x'));
    win32::WebServerLimits limits;
    limits.maxConnections = 4;
    const auto listener = Listen(limits, service);
    const char* from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (const char* address : from) {
        const SOCKET s = Client(listener->Port(), address, 4096);
        Send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(StatusLine(s), "HTTP/1.1 200 OK");  // and the rest left unread
    }
    const SOCKET late = Client(listener->Port());
    EXPECT_EQ(StatusLine(late), "HTTP/1.1 503 Busy");
}

// A reader that keeps taking a big answer, however slowly, is served to the
// end; one that takes nothing for the stall time is cut.
TEST_F(WebServer, ASteadyReaderIsNeverCutAQuietOneIs) {
    Service service(std::string(8 << 20, 'x'));
    const auto listener = Listen(win32::WebServerLimits(), service);
    const SOCKET s = Client(listener->Port(), "127.0.0.1", 4096);
    Send(s, "GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(StatusLine(s), "HTTP/1.1 200 OK");
    for (int step = 1; step <= 10; ++step) {
        now += 3 * kSecondNs;
        ASSERT_TRUE(ReadBytes(s, 64 * 1024)) << "cut after " << 3 * step << " s";
    }
    bool cut = false;
    for (int i = 0; i < 3 && !cut; ++i) {
        now += 11 * kSecondNs;
        cut = CutWithoutReading(s, 1000);
    }
    EXPECT_TRUE(cut) << "10 s without taking a byte";
}

// Through the station's own service: the head rules on the wire, and a HEAD
// that is refused is still no more than a head.
TEST(WebService, HostRulesAndHeadOnTheWireOverWinsock) {
    cli::ServeSettings settings;
    settings.address = "0";
    std::string why;
    const auto served = cli::ServeStation(
        settings, [] { return std::int64_t{1797349237000}; },
        [](const std::string& host, bool v6, int port, bool& badAddress, std::string& reason) {
            return win32::ListenForWeb(host, v6, port, badAddress, reason);
        },
        why);
    ASSERT_TRUE(served) << why;
    cli::SetInfo set;
    set.name = "DEMO";
    set.file = "DEMO.C1F";
    set.sha256 = std::string(64, '0');
    set.lines = 3;
    served->Begin(set);
    const int port = std::stoi(served->Url().substr(served->Url().rfind(':') + 1));
    struct Case {
        std::string head;
        std::string status;
        bool body;
    };
    for (const Case& c : std::vector<Case>{
             {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK", true},
             {"GET /api/status HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
             {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
              "HTTP/1.1 400 Bad Request", true},
             {"HEAD /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
             {"HEAD /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK", false},
         }) {
        const SOCKET s = Connect(port);
        Send(s, c.head);
        std::string all;
        char buffer[4096];
        for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        closesocket(s);
        EXPECT_EQ(all.substr(0, all.find("\r\n")), c.status) << c.head;
        const std::size_t end = all.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.head;
        EXPECT_EQ(end + 4 < all.size(), c.body) << c.head << all;
    }
}

}  // namespace
