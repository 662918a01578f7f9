#pragma once
// The rules of the live view's HTTP side, without sockets: where it may
// bind, what a request must look like, who may read, and each answer.
// Read-only: GET and HEAD of four fixed paths; there are no files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/web/station_view.h"

namespace cli {

// --serve [ADDR:]PORT: ADDR a numeric IPv4 address, or an IPv6 one in
// brackets; none: 127.0.0.1. PORT 0 lets the system choose.
struct ServeAddress {
    std::string host;
    int port = 0;
    bool v6 = false;
    bool loopback = false;  // 127.0.0.0/8 or [::1]: no token needed
};
bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why);

// The bounds of a request: its head (request line and headers) in bytes and
// in header lines.
constexpr std::size_t kMaxRequestHead = 8192;
constexpr std::size_t kMaxHeaderLines = 64;

struct WebRequest {
    std::string method;
    std::string path;   // the target before '?', as sent (never decoded)
    std::string query;  // after '?'
    std::string authorization;
    std::string cookie;
    std::string host;  // the Host header; "": none
};

// Whether a request without a token may come with this Host: none, or a
// loopback address or localhost (with any port). Another name that leads to
// loopback is a page elsewhere reaching in through its own name (DNS rebinding).
bool LoopbackHost(const std::string& host);

enum class HeadState { Incomplete, Complete, Bad };
// Reads the head at the start of `buffer`; Bad also when it is past the bounds.
HeadState ParseRequestHead(const std::string& buffer, WebRequest& request);

// The value of `key` in a query string (percent-decoded, '+' a space); false
// when it is not there.
bool QueryValue(const std::string& query, const std::string& key, std::string& value);

// The shortest token taken: one that can be guessed is no lock.
constexpr std::size_t kMinTokenLength = 16;

// The cookie that keeps the token for the view on `port`: one name per port,
// so that two stations on one host neither log each other out nor receive
// each other's token.
std::string TokenCookieName(int port);

// Whether the request carries `token` (the header "Authorization: Bearer T",
// the cookie `cookieName`=T, or ?token=T); compared in constant time. An
// empty token lets every request in.
bool TokenAllows(const WebRequest& request, const std::string& token, const std::string& cookieName,
                 bool& fromQuery);
// Whether the request offers a token at all, right or wrong: a guess when it
// is refused.
bool OffersToken(const WebRequest& request, const std::string& cookieName);
bool SameText(const std::string& a, const std::string& b);

struct WebAnswer {
    int status = 200;
    std::string head;     // the status line and headers, through the blank line
    std::string body;     // none for HEAD
    bool events = false;  // /events: the stream follows the body
};

// The answer to one request. `page` is the built-in page.
// `cookieName` is the one this view's token is kept in (TokenCookieName).
WebAnswer Answer(const WebRequest& request, const std::string& token, const std::string& cookieName,
                 const StationView& view, std::int64_t nowUtcMs, const std::string& page);
// An answer with no view behind it: the status and a short text.
WebAnswer PlainAnswer(int status, const std::string& text, bool withBody = true);

// One Server-Sent Event.
std::string EventText(const std::string& name, const nlohmann::json& data);

}  // namespace cli
