#include "cli/records/pg_link.h"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

#include "codec/utf8.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait, so that a stop is seen soon.
constexpr int kSliceMs = 100;

// libpq's messages end in a line feed and may run over lines.
std::string OneLine(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text.empty() ? std::string("no reason given") : text;
}

// A server's text is UTF-8: a byte that is not part of UTF-8 text goes as
// the Latin-1 character of its value.
std::string AsUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = codec::DecodeUtf8(text, i).length;
        if (n != 0) {
            out.append(text, i, n);
            i += n;
        } else {
            codec::AppendUtf8(static_cast<unsigned char>(text[i]), out);
            ++i;
        }
    }
    return out;
}

void Quiet(void*, const char*) {}

class PgLink : public SqlLink {
public:
    PgLink(PGconn* conn, std::string shown, std::int64_t statementMs, const std::atomic<bool>* stop)
        : m_conn(conn), m_shown(std::move(shown)), m_statementMs(statementMs), m_stop(stop) {}
    ~PgLink() override { PQfinish(m_conn); }

    bool Run(const std::string& sql, const std::vector<SqlValue>& params,
             const std::vector<SqlType>& columns, std::vector<SqlRow>* rows, std::size_t* changed,
             std::string& why) override {
        if (m_broken) {
            why = "the connection to the server was lost";
            return false;
        }
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const SqlValue& v = params[i];
            if (v.null) continue;
            if (v.type == SqlType::Text)
                texts[i] = AsUtf8(v.text);
            else if (v.type == SqlType::Boolean)
                texts[i] = v.number != 0 ? "true" : "false";
            else
                texts[i] = std::to_string(v.number);
            values[i] = texts[i].c_str();
        }
        if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                              values.data(), nullptr, nullptr, 0) == 0)
            return Broken(OneLine(PQerrorMessage(m_conn)), why);
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_statementMs);
        for (;;) {
            const int flushed = PQflush(m_conn);
            if (flushed < 0) return Broken(OneLine(PQerrorMessage(m_conn)), why);
            if (flushed == 0) break;
            if (!Await(POLLOUT, deadline, why)) return false;
        }
        while (PQisBusy(m_conn) != 0) {
            if (!Await(POLLIN, deadline, why)) return false;
            if (PQconsumeInput(m_conn) == 0) return Broken(OneLine(PQerrorMessage(m_conn)), why);
        }
        bool ok = true;
        while (PGresult* result = PQgetResult(m_conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_TUPLES_OK && rows != nullptr) {
                for (int r = 0; r < PQntuples(result); ++r)
                    rows->push_back(Row(result, r, columns));
            } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                if (ok) why = OneLine(PQresultErrorMessage(result));
                ok = false;
            }
            if (status == PGRES_COMMAND_OK && changed != nullptr)
                *changed =
                    static_cast<std::size_t>(std::strtoull(PQcmdTuples(result), nullptr, 10));
            PQclear(result);
            // The next result may be on its way still.
            while (PQisBusy(m_conn) != 0) {
                if (!Await(POLLIN, deadline, why)) return false;
                if (PQconsumeInput(m_conn) == 0)
                    return Broken(OneLine(PQerrorMessage(m_conn)), why);
            }
        }
        if (PQstatus(m_conn) != CONNECTION_OK)
            return Broken(ok ? std::string("the connection to the server was lost") : why, why);
        return ok;
    }

    bool Begin(std::string& why) override { return Exec("BEGIN", {}, why); }

    bool LockSchema(std::string& why) override {
        // Any fixed number of this program's: every opener waits on it.
        return Exec("SELECT pg_advisory_xact_lock($1)", {SqlValue::Int(0x466c61736c796eLL)}, why);
    }

    bool HasTable(const std::string& name, bool& has, std::string& why) override {
        std::vector<SqlRow> rows;
        if (!Run("SELECT count(*) FROM information_schema.tables WHERE table_name = $1 "
                 "AND table_schema = current_schema()",
                 {SqlValue::Text(name)}, {SqlType::Integer}, &rows, nullptr, why))
            return false;
        has = !rows.empty() && rows[0][0].number > 0;
        return true;
    }

    const std::string& Shown() const override { return m_shown; }

private:
    static SqlRow Row(const PGresult* result, int r, const std::vector<SqlType>& columns) {
        SqlRow row;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int at = static_cast<int>(c);
            SqlValue v;
            v.type = columns[c];
            v.null = PQgetisnull(result, r, at) != 0;
            if (!v.null) {
                const char* text = PQgetvalue(result, r, at);
                if (columns[c] == SqlType::Text)
                    v.text.assign(text, static_cast<std::size_t>(PQgetlength(result, r, at)));
                else if (columns[c] == SqlType::Boolean)
                    v.number = text[0] == 't' ? 1 : 0;
                else
                    v.number = std::strtoll(text, nullptr, 10);
            }
            row.push_back(std::move(v));
        }
        return row;
    }

    // Waits for the socket; false when the deadline passed, the stop came
    // or the socket failed: then the connection is given up, since a
    // statement may still be under way on it.
    bool Await(short events, Clock::time_point deadline, std::string& why) {
        for (;;) {
            if (m_stop != nullptr && m_stop->load()) return Broken("stopped", why);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return Broken(
                    "the server did not answer in " + std::to_string(m_statementMs / 1000) + " s",
                    why);
            pollfd fd{PQsocket(m_conn), events, 0};
            const int n = poll(&fd, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
            if (n > 0) return true;
        }
    }

    bool Broken(const std::string& reason, std::string& why) {
        m_broken = true;
        why = reason;
        return false;
    }

    PGconn* m_conn;
    std::string m_shown;
    std::int64_t m_statementMs;
    const std::atomic<bool>* m_stop;
    bool m_broken = false;
};

// The connect timeout libpq took (the URL's, else ours), in seconds.
int ConnectTimeout(PGconn* conn) {
    int seconds = kConnectTimeoutSeconds;
    if (PQconninfoOption* options = PQconninfo(conn)) {
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
            if (std::string(o->keyword) == "connect_timeout" && o->val != nullptr &&
                *o->val != '\0')
                seconds = std::atoi(o->val);
        }
        PQconninfoFree(options);
    }
    return seconds < 2 ? 2 : seconds;
}

}  // namespace

std::unique_ptr<SqlLink> OpenPgLink(const std::string& conninfo, const std::string& shown,
                                    std::int64_t statementMs, const std::atomic<bool>* stop,
                                    std::string& why) {
    // The URL comes last, so that a connect_timeout in it wins over ours.
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "flashlyn-cli", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectStartParams(keywords, values, 1);
    auto fail = [&](const std::string& reason) {
        why = "cannot reach the database '" + shown + "': " + reason;
        PQfinish(conn);
        return nullptr;
    };
    if (conn == nullptr) return fail("out of memory");
    if (PQstatus(conn) == CONNECTION_BAD) return fail(OneLine(PQerrorMessage(conn)));
    const auto deadline = Clock::now() + std::chrono::seconds(ConnectTimeout(conn));
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) return fail(OneLine(PQerrorMessage(conn)));
        if (stop != nullptr && stop->load()) return fail("stopped");
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("the server did not answer in time");
        pollfd fd{PQsocket(conn),
                  static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (poll(&fd, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs)) == 0) continue;
        state = PQconnectPoll(conn);
    }
    PQsetNoticeProcessor(conn, Quiet, nullptr);
    if (PQsetnonblocking(conn, 1) != 0) return fail(OneLine(PQerrorMessage(conn)));
    return std::make_unique<PgLink>(conn, shown, statementMs, stop);
}

}  // namespace cli
