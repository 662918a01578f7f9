#pragma once
// The live web view of a run (--serve) as a service: the view the downloads
// feed, the answers to requests and the events, served by a listener of the
// platform's from its own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/base/served_station.h"
#include "framework/web_service.h"

namespace cli {

// The platform's listening socket for `host` (IPv6 with `v6`) and `port`;
// null when it cannot bind: `badAddress` when `host` is no such address,
// else `why` is the system's reason.
using WebListen = std::function<std::unique_ptr<fw::IWebListener>(
    const std::string& host, bool v6, int port, bool& badAddress, std::string& why)>;

// Checks the address and the token rules and binds at once; the view is
// served from Begin on. Null with the reason when refused.
std::unique_ptr<ServedStation> ServeStation(const ServeSettings& settings,
                                            std::function<std::int64_t()> wallClockMs,
                                            const WebListen& listen, std::string& why);

}  // namespace cli
