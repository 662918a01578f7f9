#include "cli/web/station_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <limits>
#include <mutex>
#include <vector>

#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/report/download_log.h"
#include "cli/term/progress_view.h"
#include "cli/web/station_view.h"
#include "cli/web/web_page.h"
#include "cli/web/web_request.h"

namespace cli {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
// How often the totals go out when no unit ends, for the rate per hour.
constexpr std::uint64_t kTotalsEveryNs = 15000 * kMs;
// Past this much, the log's start is not read: the view keeps its last
// records only.
constexpr std::streamoff kLogTail = 4 << 20;
// How long the run's end waits for the server to send what is left: the
// server looks about ten times a second.
constexpr auto kEndWait = std::chrono::seconds(2);

// Wrong tokens from one peer: the first few answers are held back, each
// twice as long as the one before; past them the peer is told 429 for a
// minute at a time. Meanwhile nothing it offers is checked, so parallel
// connections guess no faster. A right token forgets its wrong ones.
constexpr int kHeldGuesses = 5;
constexpr std::uint64_t kFirstHoldNs = 200 * kMs;
constexpr std::uint64_t kLockoutNs = 60000 * kMs;
// A peer's wrong tokens are forgotten this long after its last one.
constexpr std::uint64_t kForgetNs = 10 * kLockoutNs;
constexpr std::size_t kMaxPeers = 1024;
// The operator hears of wrong tokens at most this often.
constexpr std::uint64_t kSayEveryNs = kLockoutNs;

// Slows the guessing of the token, per peer address; the server's thread only.
class GuessGuard {
public:
    // The time until `peer` may offer a token again; 0: now.
    std::uint64_t Wait(const std::string& peer, std::uint64_t now) const {
        const auto it = m_peers.find(peer);
        return it == m_peers.end() || now >= it->second.notBeforeNs ? 0
                                                                    : it->second.notBeforeNs - now;
    }
    // A refused guess: how long its answer is held; 0 with `locked`: 429.
    std::uint64_t Wrong(const std::string& peer, std::uint64_t now, bool& locked) {
        Forget(now);
        Peer& p = m_peers[peer];
        ++p.wrong;
        p.lastNs = now;
        locked = p.wrong > kHeldGuesses;
        const std::uint64_t hold = locked ? kLockoutNs : kFirstHoldNs << (p.wrong - 1);
        p.notBeforeNs = now + hold;
        return locked ? 0 : hold;
    }
    void Right(const std::string& peer) { m_peers.erase(peer); }

private:
    struct Peer {
        int wrong = 0;
        std::uint64_t lastNs = 0;
        std::uint64_t notBeforeNs = 0;
    };
    // Peers long quiet go; past the bound, the longest quiet one.
    void Forget(std::uint64_t now) {
        for (auto it = m_peers.begin(); it != m_peers.end();)
            it = now - it->second.lastNs >= kForgetNs ? m_peers.erase(it) : std::next(it);
        if (m_peers.size() < kMaxPeers) return;
        m_peers.erase(std::min_element(m_peers.begin(), m_peers.end(), [](auto& a, auto& b) {
            return a.second.lastNs < b.second.lastNs;
        }));
    }
    std::map<std::string, Peer> m_peers;
};

// 429 with the seconds to wait.
WebAnswer TooManyGuesses(std::uint64_t waitNs, bool withBody) {
    WebAnswer answer = PlainAnswer(429, "too many wrong tokens: wait and try again", withBody);
    const std::uint64_t seconds = (waitNs + 1000 * kMs - 1) / (1000 * kMs);
    answer.head.insert(answer.head.size() - 2, "Retry-After: " + std::to_string(seconds) + "\r\n");
    return answer;
}

std::string ReadLogTail(const CString& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > kLogTail ? size - kLogTail : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A cut line at the start is no record.
    if (from > 0)
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    return text;
}

class StationService : public ServedStation, public fw::IWebService {
public:
    StationService(std::unique_ptr<fw::IWebListener> listener, std::string url,
                   const ServeSettings& settings, std::function<std::int64_t()> wallClockMs)
        : m_url(std::move(url)),
          m_token(settings.token),
          m_cookie(TokenCookieName(listener->Port())),
          m_say(settings.say),
          m_host(settings.host),
          m_run(settings.identity),
          m_clock(std::move(wallClockMs)),
          m_logText(settings.logPath.empty() ? std::string() : ReadLogTail(settings.logPath)),
          m_listener(std::move(listener)) {}

    // The run is over: the server sends every change up to its last unit's
    // end and says the station ended, then its thread ends (it reads the view).
    ~StationService() override {
        if (m_view) {
            std::unique_lock<std::mutex> lock(m_endMutex);
            m_ending = true;
            // Two looks: the one that sends the end, and one after its writes.
            m_endSeen.wait_for(lock, kEndWait, [this] { return m_looksSinceEnd >= 2; });
        }
        m_listener.reset();
    }

    std::string Url() const override { return m_url; }

    void Begin(const SetInfo& set) override {
        m_view = std::make_unique<StationView>(set, m_clock(), m_clock);
        m_view->SetHost(m_host);
        m_view->SetRun(m_run);
        m_view->SeedLog(m_logText);
        m_logText.clear();
        m_listener->Serve(*this);
    }

    // The loop's calls: a few fields under the view's lock, nothing more.
    void PortAdded(std::size_t row, const std::string& label) override {
        if (m_view) m_view->PortAdded(row, label);
    }
    void PortWaiting(std::size_t row) override {
        if (m_view) m_view->PortWaiting(row);
    }
    void UnitStarted(std::size_t row, const fw::PortStableNames& names) override {
        if (m_view) m_view->UnitStarted(row, names);
    }
    void UnitProgress(std::size_t row, const ProgressFigures& figures) override {
        if (m_view) m_view->UnitProgress(row, figures);
    }
    void UnitFinished(std::size_t row, const DownloadRecord& record, int status) override {
        if (m_view) m_view->UnitFinished(row, record, status);
    }
    void SerialBound(std::size_t row, const std::string& serial) override {
        if (m_view) m_view->SerialBound(row, serial);
    }
    void PortHeld(std::size_t row) override {
        if (m_view) m_view->PortHeld(row);
    }
    void ScansWaiting(const std::vector<std::string>& serials) override {
        if (m_view) m_view->ScansWaiting(serials);
    }
    void ScanRefused(const std::string& text, const std::string& why) override {
        if (m_view) m_view->ScanRefused(text, why);
    }
    void RecordsServer(bool up, std::size_t waiting, const std::string& why) override {
        if (m_view) m_view->RecordsServer(up, waiting, why);
    }

    // --- the listener's thread
    bool Answer(const std::string& received, const std::string& peer, std::uint64_t now,
                Reply& reply) override {
        WebRequest request;
        const HeadState state = ParseRequestHead(received, request);
        if (state == HeadState::Incomplete) return false;
        const WebAnswer answer =
            state == HeadState::Bad ? PlainAnswer(400, "bad request", request.method != "HEAD")
                                    : Guarded(request, peer, now, reply);
        reply.bytes = answer.head + answer.body;
        reply.stream = answer.events && request.method == "GET";
        return true;
    }

    std::string Busy() override {
        const WebAnswer answer = PlainAnswer(503, "too many clients");
        return answer.head + answer.body;
    }

    // The changes since the last look: ports as the coalescer lets them,
    // the scans when they changed (the last of them: a look sends one), then
    // new units and the totals.
    std::string Publish(std::uint64_t now) override {
        SayGuesses(now);
        bool ending = false;
        {
            const std::lock_guard<std::mutex> lock(m_endMutex);
            ending = m_ending;
            if (ending && m_endSent && m_looksSinceEnd < 2) ++m_looksSinceEnd;
        }
        if (m_endSent) {
            m_endSeen.notify_all();
            return std::string();
        }
        const std::vector<std::uint64_t> units = m_view->Pull();
        std::string text;
        // At the end no progress is held back: the last figures go too.
        const std::uint64_t dueAt = ending ? std::numeric_limits<std::uint64_t>::max() / 2 : now;
        for (const std::size_t row : m_coalescer.Due(m_view->Ports(), dueAt))
            text += EventText("port", PortJson(m_view->Ports()[row], row));
        if (m_view->Scans().version != m_scansSent) {
            m_scansSent = m_view->Scans().version;
            text += EventText("scans", ScansJson(m_view->Scans()));
        }
        for (const std::uint64_t seq : units)
            for (const nlohmann::json& unit : m_view->Units())
                if (unit.value("seq", std::uint64_t{0}) == seq) text += EventText("unit", unit);
        // The records database's server stopped or answers again.
        if (m_view->RecordsServerVersion() != m_recordsSent) {
            text += EventText("records_server", m_view->RecordsServerJson());
            m_recordsSent = m_view->RecordsServerVersion();
        }
        // The totals with each unit, and now and then for the rate per hour.
        if (m_nextTotalsNs == 0) m_nextTotalsNs = now + kTotalsEveryNs;
        if (!units.empty() || now >= m_nextTotalsNs || ending) {
            text += EventText("totals", m_view->TotalsNow(m_clock()));
            m_nextTotalsNs = now + kTotalsEveryNs;
        }
        if (ending) {
            const std::int64_t at = m_clock();
            m_view->Ended(at);
            text += EventText("end", m_view->StatusJson(at));
            m_endSent = true;
            const std::lock_guard<std::mutex> lock(m_endMutex);
            m_looksSinceEnd = 1;
        }
        return text;
    }

private:
    // The answer, with a peer's guesses at the token slowed: while it must
    // wait, what it offers is not even looked at.
    WebAnswer Guarded(const WebRequest& request, const std::string& peer, std::uint64_t now,
                      Reply& reply) {
        const bool head = request.method == "HEAD";
        const bool offers = !m_token.empty() && OffersToken(request, m_cookie);
        if (offers) {
            if (const std::uint64_t wait = m_guard.Wait(peer, now); wait > 0) {
                Guessed(peer, now);
                return TooManyGuesses(wait, !head);
            }
        }
        WebAnswer answer =
            cli::Answer(request, m_token, m_cookie, *m_view, m_clock(), StationPage());
        if (!offers) return answer;
        // Whatever the answer (a path not found comes before the token), a
        // token offered and wrong is a guess: none may wipe the count.
        bool fromQuery = false;
        if (TokenAllows(request, m_token, m_cookie, fromQuery)) {
            m_guard.Right(peer);
            return answer;
        }
        Guessed(peer, now);
        bool locked = false;
        reply.holdNs = m_guard.Wrong(peer, now, locked);
        return locked ? TooManyGuesses(kLockoutNs, !head) : answer;
    }

    void Guessed(const std::string& peer, std::uint64_t now) {
        ++m_guesses;
        if (m_guessers.size() < 3 &&
            std::find(m_guessers.begin(), m_guessers.end(), peer) == m_guessers.end())
            m_guessers.push_back(peer);
        else if (std::find(m_guessers.begin(), m_guessers.end(), peer) == m_guessers.end())
            m_moreGuessers = true;
        SayGuesses(now);
    }

    // The wrong tokens since the last line, at most one line a minute: the
    // first at once.
    void SayGuesses(std::uint64_t now) {
        if (m_guesses == 0 || (m_said && now - m_saidNs < kSayEveryNs)) return;
        if (m_say) {
            std::string from;
            for (const std::string& peer : m_guessers)
                from += (from.empty() ? "" : ", ") + Printable(peer);
            if (m_moreGuessers) from += " and others";
            m_say(ProgramLine("the live view refused " + std::to_string(m_guesses) +
                              (m_said ? " more" : "") +
                              (m_guesses == 1 ? " wrong token" : " wrong tokens") + " (from " +
                              from + "); guesses are slowed, then refused"));
        }
        m_said = true;
        m_saidNs = now;
        m_guesses = 0;
        m_guessers.clear();
        m_moreGuessers = false;
    }

    const std::string m_url;
    const std::string m_token;
    const std::string m_cookie;
    const std::function<void(const std::string&)> m_say;
    GuessGuard m_guard;
    std::uint64_t m_guesses = 0;  // since the last line
    std::vector<std::string> m_guessers;
    bool m_moreGuessers = false;
    bool m_said = false;
    std::uint64_t m_saidNs = 0;
    const std::string m_host;
    const RunIdentity m_run;
    std::function<std::int64_t()> m_clock;
    std::string m_logText;
    std::unique_ptr<StationView> m_view;
    EventCoalescer m_coalescer;
    std::uint64_t m_scansSent = 0;     // the version of the scans last sent
    std::uint64_t m_nextTotalsNs = 0;  // 0: not before the first look
    std::uint64_t m_recordsSent = 0;   // the records server's news sent so far
    std::mutex m_endMutex;
    std::condition_variable m_endSeen;
    bool m_ending = false;    // under m_endMutex
    int m_looksSinceEnd = 0;  // under m_endMutex
    bool m_endSent = false;   // the server thread's
    std::unique_ptr<fw::IWebListener> m_listener;
};

}  // namespace

std::unique_ptr<ServedStation> ServeStation(const ServeSettings& settings,
                                            std::function<std::int64_t()> wallClockMs,
                                            const WebListen& listen, std::string& why) {
    ServeAddress address;
    if (!ParseServeAddress(settings.address, address, why)) {
        why = "--serve " + Printable(settings.address) + ": " + Printable(why);
        return nullptr;
    }
    const std::string shown = address.v6 ? "[" + address.host + "]" : address.host;
    if (!address.loopback && settings.token.empty()) {
        why = "--serve " + Printable(settings.address) +
              " is reachable from other machines: give a token with --serve-token or "
              "FLASHLYN_SERVE_TOKEN (only 127.0.0.1 or [::1] go without one)";
        return nullptr;
    }
    if (!settings.token.empty() && settings.token.size() < kMinTokenLength) {
        why = "the token has " + std::to_string(settings.token.size()) +
              (settings.token.size() == 1 ? " character" : " characters") + "; it needs " +
              std::to_string(kMinTokenLength) +
              " or more, or it can be guessed: make one with 'openssl rand -hex 16'";
        return nullptr;
    }
    bool badAddress = false;
    std::string reason;
    std::unique_ptr<fw::IWebListener> listener =
        listen(address.host, address.v6, address.port, badAddress, reason);
    if (!listener) {
        if (badAddress) {
            why = "--serve " + Printable(settings.address) + ": '" + Printable(address.host) +
                  (address.v6 ? "' is no IPv6 address" : "' is no IPv4 address");
        } else {
            why = "cannot serve at " + shown + ":" + std::to_string(address.port) + ": " +
                  Printable(reason);
        }
        return nullptr;
    }
    const std::string url = "http://" + shown + ":" + std::to_string(listener->Port()) + "/";
    return std::make_unique<StationService>(std::move(listener), url, settings,
                                            std::move(wallClockMs));
}

}  // namespace cli
