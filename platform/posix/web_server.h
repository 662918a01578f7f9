#pragma once
// The live web view's server (--serve): one thread of its own beside the
// downloads, poll() over non-blocking sockets, every bound explicit:
// connections, the request's head, the time to send it, the data a client
// may leave unread. It reads the view the downloads feed; nothing it does
// reaches a download.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cli/served_station.h"

namespace posix {

struct WebServerLimits {
    std::size_t maxConnections = 64;
    std::uint64_t headTimeoutMs = 10000;   // to send the request's head
    std::uint64_t stallTimeoutMs = 10000;  // an answer that moves no byte
    std::size_t maxUnsent = 1 << 20;       // an event stream's unread bytes
    std::uint64_t keepAliveMs = 15000;     // a comment on a quiet event stream
};

// Binds at once; serves from Begin on. Null with the reason when the address
// or the token rules refuse it, or the bind fails.
std::unique_ptr<cli::ServedStation> ServeStation(const cli::ServeSettings& settings,
                                                 std::function<std::int64_t()> wallClockMs,
                                                 std::string& why,
                                                 WebServerLimits limits = WebServerLimits());

}  // namespace posix
