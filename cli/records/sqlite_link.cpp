#include "cli/records/sqlite_link.h"

#include <sqlite3.h>

#include <cstring>

namespace cli {

namespace {

// How long a statement waits for another station's write to end.
constexpr int kBusyTimeoutMs = 15000;

class SqliteLink : public SqlLink {
public:
    SqliteLink(sqlite3* db, std::string shown) : m_db(db), m_shown(std::move(shown)) {}
    ~SqliteLink() override { sqlite3_close_v2(m_db); }

    bool Run(const std::string& sql, const std::vector<SqlValue>& params,
             const std::vector<SqlType>& columns, std::vector<SqlRow>* rows, std::size_t* changed,
             std::string& why) override {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, Numbered(sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return Failed(why);
        int rc = SQLITE_OK;
        for (std::size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
            const SqlValue& v = params[i];
            const int at = static_cast<int>(i + 1);
            if (v.null)
                rc = sqlite3_bind_null(stmt, at);
            else if (v.type == SqlType::Text)
                rc = sqlite3_bind_text(stmt, at, v.text.data(), static_cast<int>(v.text.size()),
                                       SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_int64(stmt, at, v.number);
        }
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return Failed(why);
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (rows == nullptr) continue;
            SqlRow row;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const int at = static_cast<int>(c);
                SqlValue v;
                v.type = columns[c];
                v.null = sqlite3_column_type(stmt, at) == SQLITE_NULL;
                if (!v.null && columns[c] == SqlType::Text) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
                    v.text.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)));
                } else if (!v.null) {
                    v.number = sqlite3_column_int64(stmt, at);
                }
                row.push_back(std::move(v));
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return Failed(why);
        if (changed != nullptr) *changed = static_cast<std::size_t>(sqlite3_changes(m_db));
        return true;
    }

    bool Begin(std::string& why) override {
        return Run("BEGIN IMMEDIATE", {}, {}, nullptr, nullptr, why);
    }

    bool HasTable(const std::string& name, bool& has, std::string& why) override {
        std::vector<SqlRow> rows;
        if (!Run("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = $1",
                 {SqlValue::Text(name)}, {SqlType::Integer}, &rows, nullptr, why))
            return false;
        has = !rows.empty() && rows[0][0].number > 0;
        return true;
    }

    const std::string& Shown() const override { return m_shown; }

private:
    // SQLite numbers its parameters ?1, ?2, ...
    static std::string Numbered(const std::string& sql) {
        std::string out = sql;
        for (char& c : out)
            if (c == '$') c = '?';
        return out;
    }

    bool Failed(std::string& why) const {
        why = sqlite3_errmsg(m_db);
        return false;
    }

    sqlite3* m_db;
    std::string m_shown;
};

}  // namespace

std::unique_ptr<SqlLink> OpenSqliteLink(const std::string& path, const std::string& shown,
                                        std::string& why) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
        why = "cannot open the database '" + shown + "': " +
              (error != 0 ? std::string(std::strerror(error))
                          : std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    auto link = std::make_unique<SqliteLink>(db, shown);
    std::vector<SqlRow> rows;
    std::string reason;
    // journal_mode answers with the mode it took: a file system that cannot
    // keep WAL's shared memory stays in its own, which still holds.
    if (!link->Run("PRAGMA journal_mode=WAL", {}, {SqlType::Text}, &rows, nullptr, reason) ||
        !link->Exec("PRAGMA synchronous=FULL", {}, reason)) {
        why = "cannot open the database '" + shown + "': " + reason;
        return nullptr;
    }
    return link;
}

}  // namespace cli
