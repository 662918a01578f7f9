#pragma once
// One connection to a database, SQLite's or PostgreSQL's, as the records
// code sees both: a statement with its parameters bound (never spliced into
// the text) and typed values back. Parameters are written $1, $2, ... in
// either.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class SqlType { Integer, Text, Boolean };

struct SqlValue {
    SqlType type = SqlType::Text;
    bool null = true;
    std::int64_t number = 0;  // Integer, and Boolean as 0 or 1
    std::string text;

    static SqlValue Null(SqlType type) { return SqlValue{type, true, 0, {}}; }
    static SqlValue Int(std::int64_t n) { return SqlValue{SqlType::Integer, false, n, {}}; }
    static SqlValue Bool(bool b) { return SqlValue{SqlType::Boolean, false, b ? 1 : 0, {}}; }
    static SqlValue Text(std::string t) { return SqlValue{SqlType::Text, false, 0, std::move(t)}; }
    // "" is null: the log writes an empty text as null.
    static SqlValue TextOrNull(const std::string& t) {
        return t.empty() ? Null(SqlType::Text) : Text(t);
    }
};

using SqlRow = std::vector<SqlValue>;

class SqlLink {
public:
    virtual ~SqlLink() = default;
    // Runs `sql` with `params`; rows of `columns` (their types, in order)
    // into `rows` when given, the rows it changed into `changed` when given.
    virtual bool Run(const std::string& sql, const std::vector<SqlValue>& params,
                     const std::vector<SqlType>& columns, std::vector<SqlRow>* rows,
                     std::size_t* changed, std::string& why) = 0;
    // The transaction that writes: SQLite takes its write lock at once, so
    // that two stations never both read first and then clash.
    virtual bool Begin(std::string& why) = 0;
    bool Commit(std::string& why) { return Run("COMMIT", {}, {}, nullptr, nullptr, why); }
    void Rollback() {
        std::string ignored;
        Run("ROLLBACK", {}, {}, nullptr, nullptr, ignored);
    }
    // Holds off every other opener until this transaction ends, for the
    // schema's steps (SQLite's write lock does it already).
    virtual bool LockSchema(std::string& why) {
        (void)why;
        return true;
    }
    // Whether the table `name` exists (in the schema the link works in).
    virtual bool HasTable(const std::string& name, bool& has, std::string& why) = 0;
    // Where the database is, as the program may show it.
    virtual const std::string& Shown() const = 0;

    // A statement that gives no rows.
    bool Exec(const std::string& sql, const std::vector<SqlValue>& params, std::string& why) {
        return Run(sql, params, {}, nullptr, nullptr, why);
    }
};

}  // namespace cli
