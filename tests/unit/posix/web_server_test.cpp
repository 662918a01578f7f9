// The live view's server on real loopback sockets, on a clock of the test's:
// fair to every client (the bounds per peer address, heads not yet whole
// giving way first), time-outs that count what a client takes, and the file
// descriptors it leaves to the downloads.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli/web/station_service.h"
#include "platform/posix/web_server.h"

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

// A client from `from` (any 127/8 address), every wait on it bounded.
int Connect(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &self.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0) << std::strerror(errno);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0)
        << std::strerror(errno);
    return fd;
}

void Send(int fd, const std::string& text) {
    (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The answer's status line; "" when the connection ends (or the bound passes) first.
std::string StatusLine(int fd) {
    std::string got;
    char c = 0;
    while (got.size() < 200 && recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return got.substr(0, got.size() - (!got.empty() && got.back() == '\r'));
        got += c;
    }
    return std::string();
}

// Exactly `n` bytes; false when the connection ends first.
bool ReadBytes(int fd, std::size_t n) {
    std::vector<char> buffer(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, buffer.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Whether the server cut the connection, without reading from it (a read
// would be progress): within the bound, an error or the end shows on poll.
bool CutWithoutReading(int fd, int boundMs) {
    pollfd p{fd, 0, 0};
    return poll(&p, 1, boundMs) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

class WebServer : public ::testing::Test {
protected:
    std::unique_ptr<fw::IWebListener> Listen(posix::WebServerLimits limits, Service& service) {
        limits.clockNs = [this] { return now.load(); };
        bool badAddress = false;
        std::string why;
        std::unique_ptr<fw::IWebListener> listener =
            posix::ListenForWeb("127.0.0.1", false, 0, badAddress, why, std::move(limits));
        EXPECT_TRUE(listener) << why;
        if (listener) listener->Serve(service);
        return listener;
    }
    ~WebServer() override {
        for (const int fd : fds) close(fd);
    }
    int Client(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        fds.push_back(Connect(port, from, receiveBuffer));
        return fds.back();
    }
    std::atomic<std::uint64_t> now{kSecondNs};
    std::vector<int> fds;
};

// A peer that opens many connections and sends a byte now and then holds a
// few places; a client from elsewhere still gets its answers. When every
// place is taken, a head not yet whole gives way; an answer under way never.
TEST_F(WebServer, APeerWithManySlowHeadsLeavesPlacesForOthers) {
    struct Case {
        const char* what;
        std::size_t maxConnections;
        int slow;                  // connections that send a byte at a time
        std::vector<std::string> from;  // their addresses, in turn
        bool answeredFill;         // then every place taken by answers under way
    };
    for (const Case& c : std::vector<Case>{
             {"300 from one address", 64, 300, {"127.0.0.2"}, false},
             {"every place taken by slow heads", 8, 8, {"127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                        "127.0.0.5"}, false},
         }) {
        SCOPED_TRACE(c.what);
        Service service("ok");
        posix::WebServerLimits limits;
        limits.maxConnections = c.maxConnections;
        const auto listener = Listen(limits, service);
        std::vector<int> slow;
        for (int i = 0; i < c.slow; ++i)
            slow.push_back(Client(listener->Port(), c.from[i % c.from.size()]));
        // A byte a second from each, the legitimate client's request meanwhile.
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t byte = 0; byte < 5; ++byte) {
            for (const int fd : slow) Send(fd, head.substr(byte, 1));
            now += kSecondNs;
            const int fd = Client(listener->Port());
            Send(fd, head + "\r\n");
            EXPECT_EQ(StatusLine(fd), "HTTP/1.1 200 OK") << "second " << byte;
        }
    }
}

TEST_F(WebServer, AllPlacesTakenByAnswersUnderWayRefusesTheNext) {
    Service service(std::string(4 << 20, 'x'));
    posix::WebServerLimits limits;
    limits.maxConnections = 4;
    const auto listener = Listen(limits, service);
    for (int i = 0; i < 4; ++i) {
        const int fd = Client(listener->Port(), "127.0.0." + std::to_string(2 + i), 4096);
        Send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(StatusLine(fd), "HTTP/1.1 200 OK");  // and the rest left unread
    }
    const int late = Client(listener->Port());
    EXPECT_EQ(StatusLine(late), "HTTP/1.1 503 Busy");
}

// A reader that keeps taking a big answer, however slowly, is served to the
// end; one that takes nothing for the stall time is cut.
TEST_F(WebServer, ASteadyReaderIsNeverCutAQuietOneIs) {
    Service service(std::string(8 << 20, 'x'));
    const auto listener = Listen(posix::WebServerLimits(), service);
    const int fd = Client(listener->Port(), "127.0.0.1", 4096);
    Send(fd, "GET /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(StatusLine(fd), "HTTP/1.1 200 OK");
    // 640 KB in 30 s (some 20 KB/s), far past the stall time: each step more
    // than the buffers between hold, so the server writes after each tick.
    for (int step = 1; step <= 10; ++step) {
        now += 3 * kSecondNs;
        ASSERT_TRUE(ReadBytes(fd, 64 * 1024)) << "cut after " << 3 * step << " s";
    }
    // What the last reads let through may still go out at the next moment
    // (a write the server makes then); after that, nothing more.
    bool cut = false;
    for (int i = 0; i < 3 && !cut; ++i) {
        now += 11 * kSecondNs;
        cut = CutWithoutReading(fd, 1000);
    }
    EXPECT_TRUE(cut) << "10 s without taking a byte";
}

// The process's open descriptors (those inherited above holes too).
rlim_t OpenDescriptors() {
    rlim_t open = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = dir ? readdir(dir) : nullptr) open += entry->d_name[0] != '.';
    if (dir) closedir(dir);
    return open - 1;  // the directory's own
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// With few descriptors, 60 clients never take those the downloads need: the
// server stops accepting short of the reserve (the next is told 503), and
// when there are none at all it waits without spinning; once there are again,
// every client is answered.
TEST_F(WebServer, TheDownloadsKeepTheirDescriptors) {
    Service service("ok");
    posix::WebServerLimits limits;
    limits.maxPerPeer = limits.maxUnfinishedPerPeer = 64;
    limits.headTimeoutMs = 600'000;
    const auto listener = Listen(limits, service);
    std::vector<int> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        fds.push_back(clients.back());
    }
    // Room for ten of the server's beside the reserve.
    rlimit was{};
    getrlimit(RLIMIT_NOFILE, &was);
    rlimit low = was;
    low.rlim_cur = OpenDescriptors() + 10 + limits.fdReserve;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(listener->Port()));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const timeval bound{5, 0};
    for (const int fd : clients) {
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    }
    // The server has reached its share when one is refused.
    std::vector<pollfd> waiting;
    for (const int fd : clients) waiting.push_back({fd, POLLIN, 0});
    const bool refused = poll(waiting.data(), waiting.size(), 5000) > 0;

    EXPECT_TRUE(refused) << "no client told 503 short of the reserve";

    // The downloads open what they need.
    std::vector<int> downloads;
    for (std::size_t i = 0; i < limits.fdReserve; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << "the download's descriptor " << i << ": " << std::strerror(errno);
        if (fd >= 0) downloads.push_back(fd);
    }
    // None left at all: the clients still waiting do not make the server spin.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) downloads.push_back(fd);
    // Half a second of the server's CPU time (this thread sleeps meanwhile).
    const double cpuBefore = ProcessCpuSeconds();
    for (int i = 0; i < 10; ++i) {
        poll(nullptr, 0, 50);
        now += 50 * kSecondNs / 1000;  // the server tries again meanwhile
    }
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.2) << "CPU in half a second without descriptors";

    for (const int fd : downloads) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    now += kSecondNs;
    // Every client is answered: the refused 503, the rest 200 once they ask.
    int answered = 0;
    for (const int fd : clients) {
        pollfd told{fd, POLLIN, 0};
        if (poll(&told, 1, 0) == 0) Send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string line = StatusLine(fd);
        EXPECT_TRUE(line == "HTTP/1.1 200 OK" || line == "HTTP/1.1 503 Busy") << line;
        answered += !line.empty();
    }
    EXPECT_EQ(answered, 60);
}

// Through the station's own service: the head rules on the wire, and a HEAD
// that is refused is still no more than a head.
TEST(WebService, HostRulesAndHeadOnTheWire) {
    cli::ServeSettings settings;
    settings.address = "0";
    std::string why;
    const auto served = cli::ServeStation(
        settings, [] { return std::int64_t{1797349237000}; },
        [](const std::string& host, bool v6, int port, bool& badAddress, std::string& reason) {
            return posix::ListenForWeb(host, v6, port, badAddress, reason);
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
             {"HEAD /api/status HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
             {"HEAD /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
             {"HEAD /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK", false},
         }) {
        const int fd = Connect(port);
        Send(fd, c.head);
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        EXPECT_EQ(all.substr(0, all.find("\r\n")), c.status) << c.head;
        const std::size_t end = all.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.head;
        EXPECT_EQ(end + 4 < all.size(), c.body) << c.head << all;
    }
}

}  // namespace
