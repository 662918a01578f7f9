#pragma once
// The PostgreSQL side: libpq without blocking, so that a server that does
// not answer costs at most the link's timeout, and a stop asked meanwhile
// ends the wait at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/records/sql_link.h"

namespace cli {

// The connect timeout where the URL gives none.
constexpr int kConnectTimeoutSeconds = 5;

// Connects to `conninfo` (a URI libpq takes; PGPASSWORD and ~/.pgpass as
// libpq reads them). Each statement may take `statementMs`; `stop`, when
// given, ends any wait once it is true. Null with the reason, which names
// the database by `shown` alone.
std::unique_ptr<SqlLink> OpenPgLink(const std::string& conninfo, const std::string& shown,
                                    std::int64_t statementMs, const std::atomic<bool>* stop,
                                    std::string& why);

}  // namespace cli
