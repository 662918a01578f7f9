#pragma once
// Where the records go: `--db URL`. An SQLite file ("sqlite:PATH", or a plain
// path) or a PostgreSQL server ("postgresql://..." or "postgres://...", every
// parameter libpq's connection URI takes). A password is never taken from
// the command line where `ps` shows it: only from PGPASSWORD or ~/.pgpass, as
// libpq reads them.

#include <string>

namespace cli {

struct DbUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    std::string path;      // Sqlite: the file, as given
    std::string conninfo;  // Postgres: the URI as libpq takes it
    std::string shown;     // the URL as the program may show it: never a password
};

// False with the reason for a URL that names neither, or a PostgreSQL URI
// that carries a password (in its user part or as ?password=).
bool ParseDbUrl(const std::string& text, DbUrl& url, std::string& why);

}  // namespace cli
