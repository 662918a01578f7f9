#include "cli/web/station_service.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "cli/base/printable.h"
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
          m_clock(std::move(wallClockMs)),
          m_logText(settings.logPath.empty() ? std::string() : ReadLogTail(settings.logPath)),
          m_listener(std::move(listener)) {}

    // The listener's thread ends first: it reads the view.
    ~StationService() override { m_listener.reset(); }

    std::string Url() const override { return m_url; }

    void Begin(const SetInfo& set) override {
        m_view = std::make_unique<StationView>(set, m_clock());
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

    // --- the listener's thread
    bool Answer(const std::string& received, Reply& reply) override {
        WebRequest request;
        const HeadState state = ParseRequestHead(received, request);
        if (state == HeadState::Incomplete) return false;
        const WebAnswer answer = state == HeadState::Bad ? PlainAnswer(400, "bad request", request.method != "HEAD")
                                                         : cli::Answer(request, m_token, *m_view,
                                                                       m_clock(), StationPage());
        reply.bytes = answer.head + answer.body;
        reply.stream = answer.events && request.method == "GET";
        return true;
    }

    std::string Busy() override {
        const WebAnswer answer = PlainAnswer(503, "too many clients");
        return answer.head + answer.body;
    }

    // The changes since the last look: ports as the coalescer lets them,
    // then new units and the totals.
    std::string Publish(std::uint64_t now) override {
        const std::vector<std::uint64_t> units = m_view->Pull();
        std::string text;
        for (const std::size_t row : m_coalescer.Due(m_view->Ports(), now))
            text += EventText("port", PortJson(m_view->Ports()[row], row));
        for (const std::uint64_t seq : units)
            for (const nlohmann::json& unit : m_view->Units())
                if (unit.value("seq", std::uint64_t{0}) == seq) text += EventText("unit", unit);
        // The totals with each unit, and now and then for the rate per hour.
        if (m_nextTotalsNs == 0) m_nextTotalsNs = now + kTotalsEveryNs;
        if (!units.empty() || now >= m_nextTotalsNs) {
            text += EventText("totals",
                              TotalsJson(m_view->RunTotals(), m_clock() - m_view->StartUtcMs()));
            m_nextTotalsNs = now + kTotalsEveryNs;
        }
        return text;
    }

private:
    const std::string m_url;
    const std::string m_token;
    std::function<std::int64_t()> m_clock;
    std::string m_logText;
    std::unique_ptr<StationView> m_view;
    EventCoalescer m_coalescer;
    std::uint64_t m_nextTotalsNs = 0;  // 0: not before the first look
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
