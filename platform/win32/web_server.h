#pragma once
// The web server of the live view (--serve) over Winsock: one thread of its
// own beside the downloads, select() over non-blocking sockets (select is on
// every Windows the console program loads on), with the bounds of the Linux
// server: connections in all and per peer address, the time to send a
// request's head, an answer that moves no byte, the data a client may leave
// unread. What it serves is the program's (fw::IWebService).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/web_service.h"

namespace win32 {

struct WebServerLimits {
    std::size_t maxConnections = 64;  // at most what one select() takes, less its own two
    std::size_t maxPerPeer = 32;           // connections from one address
    std::size_t maxUnfinishedPerPeer = 8;  // of them, heads not yet whole
    std::uint64_t headTimeoutMs = 10000;   // to send the request's head
    std::uint64_t stallTimeoutMs = 10000;  // an answer that moves no byte for this long
    std::size_t maxUnsent = 1 << 20;       // an event stream's unread bytes
    std::uint64_t keepAliveMs = 15000;     // a comment on a quiet event stream
    // A steady clock in ns; none: the system's.
    std::function<std::uint64_t()> clockNs = {};
};

// Binds `host` (an IPv4 or, with `v6`, an IPv6 address) and `port` at once.
// Null when it cannot: `badAddress` when `host` is no such address, else
// `why` is the system's reason.
std::unique_ptr<fw::IWebListener> ListenForWeb(const std::string& host, bool v6, int port,
                                               bool& badAddress, std::string& why,
                                               WebServerLimits limits = WebServerLimits());

}  // namespace win32
