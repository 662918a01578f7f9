#include "cli/records/record_store.h"

#include <cctype>

namespace cli {

namespace {

// The steps that bring a schema from version N to N + 1, in order: step 0
// makes the tables of an empty database. The same DDL serves SQLite and
// PostgreSQL (BIGINT, INTEGER, TEXT, BOOLEAN mean the same to both here).
const std::vector<std::vector<std::string>>& Migrations() {
    static const std::vector<std::vector<std::string>> steps = {
        {
            "CREATE TABLE flashlyn_schema (version INTEGER NOT NULL)",
            "INSERT INTO flashlyn_schema (version) VALUES (0)",
            "CREATE TABLE units ("
            " record_id TEXT PRIMARY KEY,"
            " run_id TEXT,"
            " start_ms BIGINT NOT NULL,"
            " end_ms BIGINT NOT NULL,"
            " port TEXT NOT NULL,"
            " file_name TEXT NOT NULL,"
            " file_name_hex TEXT,"
            " file_bytes BIGINT NOT NULL,"
            " file_sha256 TEXT NOT NULL,"
            " kept_lines INTEGER NOT NULL,"
            " bytes_written BIGINT NOT NULL,"
            " image_crc32 BIGINT,"
            " duration_ms BIGINT NOT NULL,"
            " result TEXT NOT NULL,"
            " exit_status INTEGER NOT NULL,"
            " failed_line INTEGER,"
            " reason TEXT,"
            " unit_number INTEGER,"
            " host TEXT,"
            " version TEXT NOT NULL,"
            " port_by_id TEXT,"
            " usb_serial TEXT,"
            " forced BOOLEAN NOT NULL,"
            " station TEXT,"
            " operator_name TEXT,"
            " lot TEXT,"
            " unit_serial TEXT,"
            " rework BOOLEAN NOT NULL,"
            " release_label TEXT)",
            "CREATE TABLE runs ("
            " run_id TEXT PRIMARY KEY,"
            " station TEXT,"
            " host TEXT,"
            " operator_name TEXT,"
            " lot TEXT,"
            " release_label TEXT,"
            " version TEXT,"
            " first_start_ms BIGINT NOT NULL,"
            " last_end_ms BIGINT NOT NULL)",
            "CREATE INDEX units_unit_serial ON units (unit_serial)",
            "CREATE INDEX units_file_sha256 ON units (file_sha256)",
            "CREATE INDEX units_station_start ON units (station, start_ms)",
            "CREATE INDEX units_start ON units (start_ms, record_id)",
        },
    };
    return steps;
}

// The columns of units in the order of ToRow and FromRow.
struct Column {
    const char* name;
    SqlType type;
};

const std::vector<Column>& Columns() {
    using T = SqlType;
    static const std::vector<Column> columns = {
        {"record_id", T::Text},
        {"run_id", T::Text},
        {"start_ms", T::Integer},
        {"end_ms", T::Integer},
        {"port", T::Text},
        {"file_name", T::Text},
        {"file_name_hex", T::Text},
        {"file_bytes", T::Integer},
        {"file_sha256", T::Text},
        {"kept_lines", T::Integer},
        {"bytes_written", T::Integer},
        {"image_crc32", T::Integer},
        {"duration_ms", T::Integer},
        {"result", T::Text},
        {"exit_status", T::Integer},
        {"failed_line", T::Integer},
        {"reason", T::Text},
        {"unit_number", T::Integer},
        {"host", T::Text},
        {"version", T::Text},
        {"port_by_id", T::Text},
        {"usb_serial", T::Text},
        {"forced", T::Boolean},
        {"station", T::Text},
        {"operator_name", T::Text},
        {"lot", T::Text},
        {"unit_serial", T::Text},
        {"rework", T::Boolean},
        {"release_label", T::Text},
    };
    return columns;
}

const std::string& ColumnList() {
    static const std::string list = [] {
        std::string text;
        for (const Column& c : Columns()) text += (text.empty() ? "" : ", ") + std::string(c.name);
        return text;
    }();
    return list;
}

const std::vector<SqlType>& ColumnTypes() {
    static const std::vector<SqlType> types = [] {
        std::vector<SqlType> list;
        for (const Column& c : Columns()) list.push_back(c.type);
        return list;
    }();
    return types;
}

std::string Placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) text += (i > 1 ? ", $" : "$") + std::to_string(i);
    return text;
}

template <typename N>
SqlValue IntOrNull(const std::optional<N>& n) {
    return n ? SqlValue::Int(static_cast<std::int64_t>(*n)) : SqlValue::Null(SqlType::Integer);
}

SqlRow ToRow(const DownloadRecord& r) {
    const std::string hex = NameBytesHex(r.file);
    return {SqlValue::Text(r.recordId),
            SqlValue::TextOrNull(r.runId),
            SqlValue::Int(r.startUtcMs),
            SqlValue::Int(r.endUtcMs),
            SqlValue::Text(r.port),
            SqlValue::Text(LoggedName(r.file)),
            SqlValue::TextOrNull(hex),
            SqlValue::Int(static_cast<std::int64_t>(r.fileBytes)),
            SqlValue::Text(r.fileSha256),
            SqlValue::Int(r.keptLines),
            SqlValue::Int(static_cast<std::int64_t>(r.bytesWritten)),
            IntOrNull(r.imageCrc32),
            SqlValue::Int(r.durationMs),
            SqlValue::Text(r.result),
            SqlValue::Int(r.exitStatus),
            IntOrNull(r.failedLine),
            SqlValue::TextOrNull(r.reason),
            IntOrNull(r.unit),
            SqlValue::TextOrNull(r.host),
            SqlValue::Text(r.version),
            SqlValue::TextOrNull(r.portById),
            SqlValue::TextOrNull(r.usbSerial),
            SqlValue::Bool(r.force),
            SqlValue::TextOrNull(r.station),
            SqlValue::TextOrNull(r.operatorName),
            SqlValue::TextOrNull(r.lot),
            SqlValue::TextOrNull(r.unitSerial),
            SqlValue::Bool(r.rework),
            SqlValue::TextOrNull(r.release)};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name's bytes from file_name_hex; false for text that is no hex.
bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

DownloadRecord FromRow(const SqlRow& row) {
    DownloadRecord r;
    std::size_t i = 0;
    auto text = [&]() -> std::string { return row[i++].text; };
    auto number = [&]() -> std::int64_t { return row[i++].number; };
    auto optional = [&]() -> std::optional<std::int64_t> {
        const SqlValue& v = row[i++];
        return v.null ? std::nullopt : std::optional<std::int64_t>(v.number);
    };
    r.recordId = text();
    r.runId = text();
    r.startUtcMs = number();
    r.endUtcMs = number();
    r.port = text();
    r.file = text();
    if (const std::string hex = text(); !hex.empty()) {
        std::string bytes;
        if (FromHex(hex, bytes)) r.file = bytes;
    }
    r.fileBytes = static_cast<std::uint64_t>(number());
    r.fileSha256 = text();
    r.keptLines = static_cast<int>(number());
    r.bytesWritten = static_cast<std::uint64_t>(number());
    if (const auto crc = optional()) r.imageCrc32 = static_cast<std::uint32_t>(*crc);
    r.durationMs = number();
    r.result = text();
    r.exitStatus = static_cast<int>(number());
    if (const auto line = optional()) r.failedLine = static_cast<int>(*line);
    r.reason = text();
    if (const auto unit = optional()) r.unit = static_cast<int>(*unit);
    r.host = text();
    r.version = text();
    r.portById = text();
    r.usbSerial = text();
    r.force = number() != 0;
    r.station = text();
    r.operatorName = text();
    r.lot = text();
    r.unitSerial = text();
    r.rework = number() != 0;
    r.release = text();
    return r;
}

}  // namespace

std::string LikeEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

SqlRecordStore::SqlRecordStore(std::unique_ptr<SqlLink> link, bool keepRuns)
    : m_link(std::move(link)), m_keepRuns(keepRuns) {}

bool SqlRecordStore::Prepare(std::string& why) {
    if (!m_link->Begin(why)) return false;
    auto fail = [&](const std::string& reason) {
        m_link->Rollback();
        why = reason;
        return false;
    };
    if (!m_link->LockSchema(why)) return fail(why);
    bool has = false;
    if (!m_link->HasTable("flashlyn_schema", has, why)) return fail(why);
    std::int64_t version = 0;
    if (has) {
        std::vector<SqlRow> rows;
        if (!m_link->Run("SELECT version FROM flashlyn_schema", {}, {SqlType::Integer}, &rows,
                         nullptr, why))
            return fail(why);
        if (rows.size() != 1 || rows[0][0].null)
            return fail("the database's table flashlyn_schema holds no single version");
        version = rows[0][0].number;
    }
    if (version > kSchemaVersion)
        return fail("the database's schema is version " + std::to_string(version) +
                    "; this program knows up to " + std::to_string(kSchemaVersion) +
                    ": use a newer flashlyn-cli");
    if (version < 0) return fail("the database's schema version is " + std::to_string(version));
    if (version == kSchemaVersion) {
        m_link->Rollback();
        return true;
    }
    for (std::int64_t step = version; step < kSchemaVersion; ++step) {
        for (const std::string& sql : Migrations()[static_cast<std::size_t>(step)]) {
            if (!m_link->Exec(sql, {}, why))
                return fail("the schema's step from version " + std::to_string(step) + " to " +
                            std::to_string(step + 1) + " failed: " + why);
        }
        if (!m_link->Exec("UPDATE flashlyn_schema SET version = $1", {SqlValue::Int(step + 1)},
                          why))
            return fail(why);
    }
    if (!m_link->Commit(why)) return fail(why);
    return true;
}

bool SqlRecordStore::AddOne(const DownloadRecord& r, bool& isNew, std::string& why) {
    static const std::string insert = "INSERT INTO units (" + ColumnList() + ") VALUES (" +
                                      Placeholders(ColumnTypes().size()) +
                                      ") ON CONFLICT (record_id) DO NOTHING";
    std::size_t changed = 0;
    if (!m_link->Run(insert, ToRow(r), {}, nullptr, &changed, why)) return false;
    isNew = changed > 0;
    if (!isNew || !m_keepRuns || r.runId.empty()) return true;
    // A run's first start and last end widen with each record of it.
    static const std::string run =
        "INSERT INTO runs (run_id, station, host, operator_name, lot, release_label, version, "
        "first_start_ms, last_end_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
        "ON CONFLICT (run_id) DO UPDATE SET "
        "first_start_ms = CASE WHEN excluded.first_start_ms < runs.first_start_ms "
        "THEN excluded.first_start_ms ELSE runs.first_start_ms END, "
        "last_end_ms = CASE WHEN excluded.last_end_ms > runs.last_end_ms "
        "THEN excluded.last_end_ms ELSE runs.last_end_ms END";
    return m_link->Exec(
        run,
        {SqlValue::Text(r.runId), SqlValue::TextOrNull(r.station), SqlValue::TextOrNull(r.host),
         SqlValue::TextOrNull(r.operatorName), SqlValue::TextOrNull(r.lot),
         SqlValue::TextOrNull(r.release), SqlValue::Text(r.version), SqlValue::Int(r.startUtcMs),
         SqlValue::Int(r.endUtcMs)},
        why);
}

bool SqlRecordStore::Add(const std::vector<DownloadRecord>& records, std::size_t& added,
                         std::string& why) {
    added = 0;
    for (const DownloadRecord& r : records) {
        if (r.recordId.empty()) {
            why = "a record without a record_id cannot be kept in a database";
            return false;
        }
    }
    if (records.empty()) return true;
    if (!m_link->Begin(why)) return false;
    std::size_t count = 0;
    for (const DownloadRecord& r : records) {
        bool isNew = false;
        if (!AddOne(r, isNew, why)) {
            m_link->Rollback();
            return false;
        }
        if (isNew) ++count;
    }
    if (!m_link->Commit(why)) {
        m_link->Rollback();
        return false;
    }
    added = count;
    return true;
}

bool SqlRecordStore::Select(const std::string& tail, const std::vector<SqlValue>& params,
                            std::vector<DownloadRecord>& records, std::string& why) {
    std::vector<SqlRow> rows;
    if (!m_link->Run("SELECT " + ColumnList() + " FROM units" + tail, params, ColumnTypes(), &rows,
                     nullptr, why))
        return false;
    records.clear();
    for (const SqlRow& row : rows) records.push_back(FromRow(row));
    return true;
}

bool SqlRecordStore::Find(const RecordFilter& filter, std::vector<DownloadRecord>& records,
                          std::string& why) {
    std::string where;
    std::vector<SqlValue> params;
    auto condition = [&](const std::string& text, SqlValue value) {
        params.push_back(std::move(value));
        where += (where.empty() ? " WHERE " : " AND ") + text + std::to_string(params.size());
    };
    if (!filter.unitSerial.empty()) condition("unit_serial = $", SqlValue::Text(filter.unitSerial));
    if (!filter.sha256Prefix.empty()) {
        std::string prefix = filter.sha256Prefix;
        for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        condition("file_sha256 LIKE $", SqlValue::Text(LikeEscaped(prefix) + "%"));
        where += " ESCAPE '\\'";
    }
    if (!filter.release.empty()) condition("release_label = $", SqlValue::Text(filter.release));
    if (!filter.station.empty()) condition("station = $", SqlValue::Text(filter.station));
    if (!filter.lot.empty()) condition("lot = $", SqlValue::Text(filter.lot));
    if (!filter.result.empty()) condition("result = $", SqlValue::Text(filter.result));
    if (filter.sinceUtcMs) condition("start_ms >= $", SqlValue::Int(*filter.sinceUtcMs));
    if (filter.untilUtcMs) condition("start_ms < $", SqlValue::Int(*filter.untilUtcMs));
    return Select(where + " ORDER BY start_ms, record_id", params, records, why);
}

bool SqlRecordStore::LastCompleted(const std::string& serial, std::optional<DownloadRecord>& record,
                                   std::string& why) {
    std::vector<DownloadRecord> found;
    if (!Select(" WHERE unit_serial = $1 AND result = $2 ORDER BY start_ms DESC, record_id DESC "
                "LIMIT 1",
                {SqlValue::Text(serial), SqlValue::Text("completed")}, found, why))
        return false;
    record.reset();
    if (!found.empty()) record = found.front();
    return true;
}

bool SqlRecordStore::Oldest(std::size_t limit, std::vector<DownloadRecord>& records,
                            std::string& why) {
    return Select(" ORDER BY rowid LIMIT $1", {SqlValue::Int(static_cast<std::int64_t>(limit))},
                  records, why);
}

bool SqlRecordStore::Count(std::size_t& count, std::string& why) {
    std::vector<SqlRow> rows;
    if (!m_link->Run("SELECT count(*) FROM units", {}, {SqlType::Integer}, &rows, nullptr, why))
        return false;
    count = rows.empty() ? 0 : static_cast<std::size_t>(rows[0][0].number);
    return true;
}

bool SqlRecordStore::Remove(const std::vector<DownloadRecord>& records, std::string& why) {
    if (!m_link->Begin(why)) return false;
    for (const DownloadRecord& r : records) {
        if (!m_link->Exec("DELETE FROM units WHERE record_id = $1", {SqlValue::Text(r.recordId)},
                          why)) {
            m_link->Rollback();
            return false;
        }
    }
    if (!m_link->Commit(why)) {
        m_link->Rollback();
        return false;
    }
    return true;
}

}  // namespace cli
