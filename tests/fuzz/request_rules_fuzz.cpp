// Fuzz entry for the web view's request rules: any bytes as what a client
// sent, and as a --serve address. The head's verdict is decided by the
// shortest part that decides it (more bytes never change it); a head taken
// holds only what a head may; every answer is one well-formed head with
// nothing a client's bytes could add a line to, its length the body's, and
// a view's answer only for a token that was given or a loopback Host.
#include <cstdint>
#include <string>

#include "cli/report/download_log.h"
#include "cli/web/station_view.h"
#include "cli/web/web_request.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using nlohmann::json;

constexpr std::int64_t kStart = 1797349237000;  // 2026-12-15T15:40:37Z

const cli::StationView& View() {
    static const cli::StationView* view = [] {
        auto* v = new cli::StationView({"DEMO", "DEMO_V1.C1F", std::string(64, 'b'), 323}, kStart);
        std::string log;
        for (int i = 0; i < 3; ++i) {
            cli::DownloadRecord r;
            r.startUtcMs = kStart + i * 60000;
            r.endUtcMs = r.startUtcMs + 2000;
            r.port = "/dev/ttyUSB0";
            r.result = i == 1 ? "failed" : "completed";
            log += cli::JsonLine(r);
        }
        v->SeedLog(log);
        return v;
    }();
    return *view;
}

bool SameRequest(const cli::WebRequest& a, const cli::WebRequest& b) {
    return a.method == b.method && a.path == b.path && a.query == b.query &&
           a.authorization == b.authorization && a.cookie == b.cookie && a.host == b.host;
}

bool Clean(const std::string& text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

void CheckAddress(const std::string& text) {
    cli::ServeAddress address;
    std::string why;
    if (!cli::ParseServeAddress(text, address, why)) {
        FUZZ_CHECK(!why.empty());
        return;
    }
    FUZZ_CHECK(address.port >= 0 && address.port <= 65535);
    FUZZ_CHECK(!address.host.empty());
    if (address.loopback)
        FUZZ_CHECK(address.v6 ? address.host == "::1" : address.host.rfind("127.", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte: with a token or without; the second: where to cut.
    const std::string token = data[0] & 1 ? "s3cret-token-0123456789" : "";
    const std::size_t cut = data[1];
    const std::string received(reinterpret_cast<const char*>(data + 2), size - 2);
    CheckAddress(received.substr(0, 64));

    cli::WebRequest request;
    const cli::HeadState state = cli::ParseRequestHead(received, request);
    if (state == cli::HeadState::Incomplete) {
        FUZZ_CHECK(received.size() <= cli::kMaxRequestHead);
        FUZZ_CHECK(received.find("\n\n") == std::string::npos);
        FUZZ_CHECK(received.find("\r\n\r\n") == std::string::npos);
    }
    // A part decided is decided for good: the bytes after it change nothing.
    const std::string part = received.substr(0, received.size() * cut / 256);
    cli::WebRequest partRequest;
    const cli::HeadState partState = cli::ParseRequestHead(part, partRequest);
    if (partState != cli::HeadState::Incomplete) {
        FUZZ_CHECK(partState == state);
        if (state == cli::HeadState::Complete) FUZZ_CHECK(SameRequest(partRequest, request));
    }
    if (state != cli::HeadState::Complete) return 0;

    FUZZ_CHECK(!request.method.empty() && !request.path.empty() && request.path[0] == '/');
    for (const std::string* text : {&request.path, &request.query})
        for (const char c : *text)
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 &&
                       static_cast<unsigned char>(c) < 0x7F);
    FUZZ_CHECK(Clean(request.method) && Clean(request.host) && Clean(request.authorization) &&
               Clean(request.cookie));

    const cli::WebAnswer answer = cli::Answer(request, token, cli::TokenCookieName(8080), View(), kStart + 5000,
                                              "<p>page");
    const int s = answer.status;
    FUZZ_CHECK(s == 200 || s == 400 || s == 401 || s == 404 || s == 405);
    const std::string statusLine = "HTTP/1.1 " + std::to_string(s) + " ";
    FUZZ_CHECK(answer.head.rfind(statusLine, 0) == 0);
    // One head, its lines all ours: nothing of the request breaks a line.
    const std::size_t end = answer.head.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos && end + 4 == answer.head.size());
    for (std::size_t at = 0; at < end;) {
        const std::size_t stop = answer.head.find("\r\n", at);
        FUZZ_CHECK(Clean(answer.head.substr(at, stop - at)));
        at = stop + 2;
    }
    FUZZ_CHECK(answer.head.find('\n') == answer.head.find("\r\n") + 1);
    if (!answer.events) {
        const std::size_t at = answer.head.find("Content-Length: ");
        FUZZ_CHECK(at != std::string::npos);
        const std::size_t digits = at + 16;
        const std::string length =
            answer.head.substr(digits, answer.head.find("\r\n", digits) - digits);
        if (request.method != "HEAD") FUZZ_CHECK(length == std::to_string(answer.body.size()));
    }
    if (s == 200) {
        bool fromQuery = false;
        FUZZ_CHECK(request.method == "GET" || request.method == "HEAD");
        FUZZ_CHECK(cli::TokenAllows(request, token, cli::TokenCookieName(8080), fromQuery));
        if (token.empty()) FUZZ_CHECK(cli::LoopbackHost(request.host));
        if (request.method == "HEAD") FUZZ_CHECK(answer.body.empty());
        if (request.method == "GET" && request.path.rfind("/api/", 0) == 0) {
            const json body = json::parse(answer.body, nullptr, false);
            FUZZ_CHECK(body.is_object());
            if (request.path == "/api/units") FUZZ_CHECK(body["units"].size() <= 3);
        }
    }
    if (answer.head.find("Set-Cookie:") != std::string::npos) FUZZ_CHECK(!token.empty());
    return 0;
}
