#pragma once
// The SQLite side: a file made if missing, in WAL mode with full syncs, and
// a busy timeout, so that several stations can share one file on a disk.

#include <memory>
#include <string>

#include "cli/records/sql_link.h"

namespace cli {

// Null with the reason when the file cannot be opened or made.
std::unique_ptr<SqlLink> OpenSqliteLink(const std::string& path, const std::string& shown,
                                        std::string& why);

}  // namespace cli
