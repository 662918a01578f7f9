/*
 * Turns the bytes a web client sends into a checked request and builds the bytes of the answer,
 * with no socket access of its own. ParseRequestHead fills a WebRequest once the head has fully
 * arrived. Answer then picks the page, a JSON view or the start of the event stream from the path,
 * after the method and the token or Host rules have passed. The token may come as a bearer header,
 * a cookie or a query value, and one that came in the query is handed back as a cookie.
 * ParseServeAddress stands apart and reads the address to listen on.
 */
#include "cli/web/web_request.h"

#include <cctype>
#include <vector>

#include "codec/hex.h"
#include "framework/text.h"

namespace cli {

namespace {

// Takes no sign, space or empty text, so std::stoi cannot fail for want of a number after it. It
// does not bound the length: callers check the size before converting, or a long run of digits
// would make std::stoi throw.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseIpv4(const std::string& text, int& first) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
        if (!AllDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
        if (parts == 0) first = std::stoi(part);
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

std::string Lower(std::string text) {
    for (char& c : text) c = fw::AsciiLower(c);
    return text;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The characters HTTP allows in a method or a header name. The cast matters because std::isalnum
// is undefined for a negative char.
bool TokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// Decodes query and cookie values: '+' becomes a space and %XX a byte. A '%' without two hex
// digits after it stays as it is, so bad input is kept rather than refused: "%41+%4" gives "A %4".
std::string Decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && codec::IsHexDigit(text[i + 1]) &&
                   codec::IsHexDigit(text[i + 2])) {
            out += static_cast<char>(codec::HexValue(text[i + 1]) * 16 +
                                     codec::HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every byte but letters and digits as %XX: safe in a cookie's value.
std::string Encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes from 0x80 up as
        // well. For '+' (0x2B) the digits are kHex[2] and kHex[11], giving "%2B", which Decode
        // turns back into '+' and not into a space.
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The headers every answer has: nothing cached, nothing sniffed, nothing
// fetched from elsewhere, no address (with a token in it) passed on.
std::string Head(int status, const std::string& type, std::size_t length, bool withLength) {
    // The text ends after the last header line without the blank line that closes a head, so
    // callers can add headers of their own and must then append "\r\n" themselves.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + type + "\r\n";
    if (withLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head +=
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "X-Frame-Options: DENY\r\n"
        "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; connect-src 'self'; img-src data:\r\n"
        "Connection: close\r\n";
    return head;
}

}  // namespace

bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why) {
    address = ServeAddress();
    std::string host = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "an IPv6 address goes in brackets, followed by ':' and the port ([::1]:8080)";
            return false;
        }
        // For "[::1]:8080" `close` is 4: the host is the three characters from 1, and the port
        // starts at 6, past "]:".
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        // Only the characters and the presence of a colon are checked here, not the full IPv6
        // grammar.
        if (host.empty() ||
            host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            host.find(':') == std::string::npos) {
            why = "'" + host + "' is no IPv6 address";
            return false;
        }
        address.v6 = true;
        // Compares the spelling, so a longer form of the same address, such as 0:0:0:0:0:0:0:1,
        // does not count as loopback.
        address.loopback = host == "::1";
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        int first = 0;
        if (!ParseIpv4(host, first)) {
            why = "'" + host +
                  "' is no IPv4 address (a name is not looked up; IPv6 goes in brackets)";
            return false;
        }
        // The whole 127.x.x.x range is loopback, not just 127.0.0.1.
        address.loopback = first == 127;
    } else {
        address.loopback = true;
    }
    // At most five digits reach std::stoi, so the value fits an int before it is compared with
    // 65535. Port 0 is accepted.
    if (!AllDigits(port) || port.size() > 5 || std::stoi(port) > 65535) {
        why = "'" + port + "' is no port number (0 to 65535)";
        return false;
    }
    address.host = host;
    address.port = std::stoi(port);
    return true;
}

// Meant to be called again with the grown buffer while it returns Incomplete; `request` is
// untouched until the end of the head is found. After Bad it may be partly filled and must not be
// used. Bytes after the blank line are not looked at.
HeadState ParseRequestHead(const std::string& buffer, WebRequest& request) {
    std::size_t end = buffer.find("\r\n\r\n");
    std::size_t endLength = 4;
    // Lines may end in a bare line feed too, and whichever blank line comes first ends the head.
    // With no "\r\n\r\n" found, `end` is npos, the largest value, so the comparison still holds.
    if (const std::size_t lf = buffer.find("\n\n"); lf != std::string::npos && lf < end) {
        end = lf;
        endLength = 2;
    }
    if (end == std::string::npos) {
        // Bytes no head may hold end it now, not at the time limit.
        for (const char c : buffer)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') ||
                c == 0x7F)
                return HeadState::Bad;
        return buffer.size() > kMaxRequestHead ? HeadState::Bad : HeadState::Incomplete;
    }
    if (end + endLength > kMaxRequestHead) return HeadState::Bad;
    request = WebRequest();
    std::size_t start = 0;
    std::size_t lineNo = 0;
    std::size_t hosts = 0;
    bool http11 = false;
    while (start < end) {
        std::size_t stop = buffer.find('\n', start);
        // With "\r\n\r\n" the line feed of the last line lies one past `end`, so the stop is
        // pulled back to `end` and the line loses its "\r" that way.
        if (stop == std::string::npos || stop > end) stop = end;
        std::string line = buffer.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = stop + 1;
        // The one "\r" of the line ending is already gone, so any still here stands inside the
        // line and is refused like other control bytes.
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return HeadState::Bad;
        if (lineNo++ == 0) {
            const std::size_t sp1 = line.find(' ');
            const std::size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
            // The request line must hold exactly two spaces: method, target, version.
            if (sp1 == std::string::npos || sp2 == std::string::npos ||
                line.find(' ', sp2 + 1) != std::string::npos)
                return HeadState::Bad;
            request.method = line.substr(0, sp1);
            const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            const std::string version = line.substr(sp2 + 1);
            if (request.method.empty() || version.rfind("HTTP/1.", 0) != 0 || version.size() != 8 ||
                target.empty() || target[0] != '/')
                return HeadState::Bad;
            // The check above lets any single character follow "HTTP/1.", and everything but 1.0
            // falls under the rule that Host must be sent.
            http11 = version != "HTTP/1.0";
            for (const char c : request.method)
                if (!TokenChar(c)) return HeadState::Bad;
            for (const char c : target)
                if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    return HeadState::Bad;
            const std::size_t question = target.find('?');
            request.path = target.substr(0, question);
            if (question != std::string::npos) request.query = target.substr(question + 1);
            continue;
        }
        // `lineNo` already counts this line and the request line, so the first header has 2 and
        // the limit is kMaxHeaderLines headers.
        if (lineNo > kMaxHeaderLines + 1) return HeadState::Bad;
        const std::size_t colon = line.find(':');
        // No folded lines, no name without a value.
        if (colon == std::string::npos || colon == 0) return HeadState::Bad;
        const std::string name = Lower(line.substr(0, colon));
        for (const char c : name)
            if (!TokenChar(c)) return HeadState::Bad;
        const std::string value = Trim(line.substr(colon + 1));
        // A repeated Authorization header replaces the earlier one, whereas Cookie headers are
        // joined with "; " so that CookieValues can read them as one list.
        if (name == "authorization") request.authorization = value;
        if (name == "host") {
            request.host = value;
            ++hosts;
        }
        if (name == "cookie") request.cookie += (request.cookie.empty() ? "" : "; ") + value;
    }
    // One Host, never two (which one would the token's rule see?), and HTTP/1.1 must send it.
    if (lineNo == 0 || hosts > 1 || (http11 && hosts == 0)) return HeadState::Bad;
    return HeadState::Complete;
}

bool LoopbackHost(const std::string& host) {
    if (host.empty()) return true;
    std::string name = host;
    if (name[0] == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = name.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !AllDigits(rest.substr(1)))) return false;
        return name.substr(1, close - 1) == "::1";
    }
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
        if (!AllDigits(name.substr(colon + 1))) return false;
        name.resize(colon);
    }
    int first = 0;
    return Lower(name) == "localhost" || (ParseIpv4(name, first) && first == 127);
}

// The first pair whose decoded name equals `key` wins, so "to%6Ben=x" is found as "token". A name
// without '=' counts as found with an empty value; when nothing matches, `value` is left alone.
bool QueryValue(const std::string& query, const std::string& key, std::string& value) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(start, amp - start);
        const std::size_t eq = pair.find('=');
        if (Decode(pair.substr(0, eq)) == key) {
            value = eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1));
            return true;
        }
        start = amp + 1;
    }
    return false;
}

bool SameText(const std::string& a, const std::string& b) {
    // Every byte of the longer is looked at, whatever differs first.
    const std::size_t n = std::max(a.size(), b.size());
    // A difference in length counts from the start, because the shorter text is padded with zero
    // bytes below and would otherwise equal one that really ends in them.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Browsers share cookies between all ports of a host, so the port in the name keeps servers on
// different ports from overwriting each other's token.
std::string TokenCookieName(int port) {
    return "flashlyn_token_" + std::to_string(port);
}

namespace {

// Each value of the cookie `name` in the request's Cookie headers.
std::vector<std::string> CookieValues(const WebRequest& request, const std::string& name) {
    std::vector<std::string> values;
    // The '=' belongs to the prefix, so the name for port 80 does not match the cookie for port
    // 8080.
    const std::string prefix = name + "=";
    std::size_t start = 0;
    while (start < request.cookie.size()) {
        std::size_t semi = request.cookie.find(';', start);
        if (semi == std::string::npos) semi = request.cookie.size();
        const std::string pair = Trim(request.cookie.substr(start, semi - start));
        if (pair.rfind(prefix, 0) == 0) values.push_back(Decode(pair.substr(prefix.size())));
        start = semi + 1;
    }
    return values;
}

// The scheme's case is ignored, and something must follow the space.
bool HasBearer(const WebRequest& request) {
    const std::string bearer = "bearer ";
    return request.authorization.size() > bearer.size() &&
           Lower(request.authorization.substr(0, bearer.size())) == bearer;
}

}  // namespace

// Tells whether a token was sent at all, not whether it is right: even an empty "token=" in the
// query counts.
bool OffersToken(const WebRequest& request, const std::string& cookieName) {
    std::string value;
    return HasBearer(request) || !CookieValues(request, cookieName).empty() ||
           QueryValue(request.query, "token", value);
}

// One matching token from any of the three places is enough, so a stale cookie does not spoil a
// right header. An empty `token` means none is required. `fromQuery` is set only when the query's
// own value matched, and Answer then sets the cookie.
bool TokenAllows(const WebRequest& request, const std::string& token, const std::string& cookieName,
                 bool& fromQuery) {
    fromQuery = false;
    if (token.empty()) return true;
    bool allowed = false;
    if (HasBearer(request))
        allowed |=
            SameText(Trim(request.authorization.substr(std::string("bearer ").size())), token);
    for (const std::string& value : CookieValues(request, cookieName))
        allowed |= SameText(value, token);
    std::string value;
    if (QueryValue(request.query, "token", value) && SameText(value, token)) {
        allowed = true;
        fromQuery = true;
    }
    return allowed;
}

// Content-Length is that of the full text even when the body is left out, as a HEAD answer should
// give the length a GET would have.
WebAnswer PlainAnswer(int status, const std::string& text, bool withBody) {
    WebAnswer answer;
    answer.status = status;
    const std::string body = text + "\n";
    answer.head = Head(status, "text/plain; charset=utf-8", body.size(), true);
    if (status == 401) answer.head += "WWW-Authenticate: Bearer\r\n";
    if (status == 405) answer.head += "Allow: GET, HEAD\r\n";
    answer.head += "\r\n";
    if (withBody) answer.body = body;
    return answer;
}

WebAnswer Answer(const WebRequest& request, const std::string& token, const std::string& cookieName,
                 const StationView& view, std::int64_t nowUtcMs, const std::string& page) {
    // The order of the checks decides the status: an unknown path gives 404 and a wrong method 405
    // before the token is looked at. The Host rule applies only when no token is set.
    const bool known = request.path == "/" || request.path == "/api/status" ||
                       request.path == "/api/units" || request.path == "/events";
    const bool head = request.method == "HEAD";
    if (!known) return PlainAnswer(404, "not found", !head);
    if (request.method != "GET" && !head) return PlainAnswer(405, "read-only: GET or HEAD");
    bool fromQuery = false;
    if (!TokenAllows(request, token, cookieName, fromQuery))
        return PlainAnswer(401, "token needed", !head);
    if (token.empty() && !LoopbackHost(request.host))
        return PlainAnswer(400, "Host must be a loopback address or localhost", !head);

    WebAnswer answer;
    std::string type = "application/json";
    if (request.path == "/") {
        type = "text/html; charset=utf-8";
        answer.body = page;
    } else if (request.path == "/api/status") {
        answer.body = Dump(view.StatusJson(nowUtcMs)) + "\n";
    } else if (request.path == "/api/units") {
        std::string since;
        UnitsQuery query;
        // The result is not needed: without the parameter `since` stays empty and ParseSince
        // decides on that.
        QueryValue(request.query, "since", since);
        if (!ParseSince(since, query))
            return PlainAnswer(400,
                               "since is a unit's seq, or a UTC time: 2026-12-16T13:00:00Z or "
                               "milliseconds since 1970 with ms after them",
                               !head);
        answer.body = Dump(view.UnitsJson(query)) + "\n";
    } else {
        // The body is only the first event, the whole state; more follow on the same connection,
        // so the head gives no Content-Length.
        answer.events = true;
        type = "text/event-stream; charset=utf-8";
        answer.body = EventText("state", view.StatusJson(nowUtcMs));
    }
    answer.head = Head(200, type, answer.body.size(), !answer.events);
    // A token that came in the address is kept as a cookie, so the page's
    // own requests (and the event stream) carry it without it in a URL.
    if (fromQuery)
        answer.head += "Set-Cookie: " + cookieName + "=" + Encode(token) +
                       "; Path=/; HttpOnly; SameSite=Strict\r\n";
    answer.head += "\r\n";
    // Cleared last, after the head has taken its length from the full body.
    if (head) answer.body.clear();
    return answer;
}

// Builds one server-sent event; the empty line at its end is what makes the browser deliver it.
std::string EventText(const std::string& name, const nlohmann::json& data) {
    // JSON text escapes every line feed: the data is one line.
    return "event: " + name + "\ndata: " + Dump(data) + "\n\n";
}

}  // namespace cli
