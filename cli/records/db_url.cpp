#include "cli/records/db_url.h"

namespace cli {

namespace {

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Whether the URI's query names a password parameter.
bool QueryHasPassword(const std::string& uri) {
    const std::size_t query = uri.find('?');
    if (query == std::string::npos) return false;
    std::size_t at = query + 1;
    while (at < uri.size()) {
        const std::size_t end = uri.find('&', at);
        const std::string pair = uri.substr(at, end == std::string::npos ? end : end - at);
        if (StartsWith(pair, "password=")) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

bool ParseDbUrl(const std::string& text, DbUrl& url, std::string& why) {
    url = DbUrl();
    if (text.empty()) {
        why = "no database named";
        return false;
    }
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        if (!StartsWith(text, scheme)) continue;
        const std::size_t hostStart = std::string(scheme).size();
        const std::size_t hostEnd = text.find_first_of("/?", hostStart);
        const std::string authority = text.substr(
            hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
        const std::size_t at = authority.rfind('@');
        const bool userPassword =
            at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
        if (userPassword || QueryHasPassword(text)) {
            why = "the URL holds a password, which every user of this machine can read (ps); "
                  "give it in PGPASSWORD or ~/.pgpass";
            return false;
        }
        url.kind = DbUrl::Kind::Postgres;
        url.conninfo = text;
        url.shown = text;
        return true;
    }
    if (StartsWith(text, "sqlite:")) {
        url.path = text.substr(7);
        if (StartsWith(url.path, "//")) url.path = url.path.substr(2);
    } else if (text.find("://") != std::string::npos) {
        why = "names no database this program keeps records in (sqlite:PATH, a path, or "
              "postgresql://...)";
        return false;
    } else {
        url.path = text;
    }
    if (url.path.empty()) {
        why = "names no SQLite file";
        return false;
    }
    url.kind = DbUrl::Kind::Sqlite;
    url.shown = "sqlite:" + url.path;
    return true;
}

}  // namespace cli
