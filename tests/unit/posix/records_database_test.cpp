// The records database on SQLite and on a PostgreSQL server of the test's
// own: records in and back field for field, kept once, found by each
// filter; the schema's version and migration; the recorder's spool while
// the server is down, and after a restart of the program.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/records/db_url.h"
#include "cli/records/pg_link.h"
#include "cli/records/record_database.h"
#include "cli/records/sqlite_link.h"
#include "tests/unit/posix/pg_server.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using cli::DownloadRecord;
using cli::RecordFilter;

// A record with every field given, a name that is not UTF-8 among them.
DownloadRecord Full(const std::string& id, std::int64_t startMs) {
    // Calls of this helper differ only in id and start, so its records share one run, one unit
    // serial, one station and one lot. Tests change single fields afterwards where they need
    // records that differ.
    DownloadRecord r;
    r.startUtcMs = startMs;
    r.durationMs = 14551;
    // The end follows from the start: Full("two", 2000) ends at 2000 + 14551 = 16551. The check of
    // a run's last end counts on this sum.
    r.endUtcMs = startMs + r.durationMs;
    r.port = "/dev/ttyUSB0";
    // The byte 0xDC is not followed by a UTF-8 continuation byte, so the name is invalid UTF-8.
    // The hex escape stops before the N, which is no hex digit.
    r.file = "M\xDCNCHEN_V1.C1F";
    r.fileBytes = 17131;
    // 64 hex digits. The prefix filters below search for this hash by "f2dd" and "f2", so its
    // beginning must stay different from the other hashes used there.
    r.fileSha256 = "f2dd0c5e9a41b7e3d6c8f0a2b4e6d8c0a1b3c5d7e9f1a3b5c7d9e1f3a5b7c9d1";
    r.keptLines = 323;
    r.bytesWritten = 14205;
    r.imageCrc32 = 0xFC5C44DBu;
    r.result = "completed";
    r.exitStatus = 0;
    r.unit = 7;
    r.host = "line3-pc";
    r.version = "1.0.2.0";
    r.portById = "/dev/serial/by-id/usb-VK2200_A1-if00-port0";
    r.usbSerial = "A1B2C3";
    r.force = true;
    r.recordId = id;
    r.runId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    r.station = "line3-a";
    r.operatorName = "Ana Lim";
    r.lot = "WO-2291";
    r.unitSerial = "VK22-000123";
    r.rework = true;
    r.release = "2.3";
    return r;
}

// A failure with the fields a log writes as null left empty.
DownloadRecord Sparse(const std::string& id, std::int64_t startMs) {
    DownloadRecord r;
    r.startUtcMs = startMs;
    r.durationMs = 20;
    r.endUtcMs = startMs + 20;
    r.port = "/dev/ttyUSB1";
    r.result = "display lost";
    r.exitStatus = 4;
    r.failedLine = 12;
    // The quotes and the line break check that text which needs escaping in a JSON line comes
    // through the database unchanged.
    r.reason = "the display went away at line 12 \"quoted\"\n";
    r.version = "1.0.2.0";
    r.recordId = id;
    return r;
}

// Comparing records as JSON lines covers the fields JsonLine writes in one step, and a failed
// comparison prints them readably. The order is kept, so it is compared as well.
std::vector<std::string> Lines(const std::vector<DownloadRecord>& records) {
    std::vector<std::string> lines;
    for (const DownloadRecord& r : records) lines.push_back(cli::JsonLine(r));
    return lines;
}

// Keeps the order of the records, so comparing the ids also checks the order in which Find
// returned them.
std::vector<std::string> Ids(const std::vector<DownloadRecord>& records) {
    std::vector<std::string> ids;
    for (const DownloadRecord& r : records) ids.push_back(r.recordId);
    return ids;
}

// EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in a
// function that returns one. After a parse failure the test is marked failed and goes on with
// whatever `url` holds.
cli::DbUrl Url(const std::string& text) {
    cli::DbUrl url;
    std::string why;
    EXPECT_TRUE(cli::ParseDbUrl(text, url, why)) << why;
    return url;
}

// Each case runs on both databases: an SQLite file in a scratch folder, and
// a server of the test's own.
class RecordsDatabase : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The parameter is a char pointer; without the std::string, == would compare addresses and
        // not text.
        if (std::string(GetParam()) == "sqlite") {
            m_url = Url("sqlite:" + m_folder.Path("records.db"));
            return;
        }
        // Made for the server case alone: in the SQLite case m_server stays null, so tests of this
        // fixture must reach the database through m_url.
        m_server = std::make_unique<pg_test::PgServer>();
        PG_SERVER_OR_SKIP(*m_server);
        m_url = Url(m_server->Url());
    }

    // Opening also makes the schema in an empty database. On failure the reason is reported here
    // and the result is null, so callers that go on to use it assert it first.
    std::unique_ptr<cli::RecordDatabase> Open() {
        std::string why;
        auto db = cli::OpenRecordDatabase(m_url, why);
        EXPECT_TRUE(db) << why;
        return db;
    }

    // A link of its own, for what the records code never does.
    std::unique_ptr<cli::SqlLink> Raw() {
        std::string why;
        // This goes past OpenRecordDatabase, so no schema is made or checked. That lets a test
        // look at a database before its first opening, or write a version there that the records
        // code would refuse.
        std::unique_ptr<cli::SqlLink> link =
            m_url.kind == cli::DbUrl::Kind::Sqlite
                ? cli::OpenSqliteLink(m_url.path, m_url.shown, why)
                : cli::OpenPgLink(m_url.conninfo, m_url.shown, 30000, nullptr, why);
        EXPECT_TRUE(link) << why;
        return link;
    }

    // Runs one statement over a link that lives only for that call. `columns` names the type of
    // each selected column in order; a Text cell is then read from .text and an Integer cell from
    // .number.
    std::vector<cli::SqlRow> Query(const std::string& sql, std::vector<cli::SqlType> columns) {
        std::vector<cli::SqlRow> rows;
        std::string why;
        EXPECT_TRUE(Raw()->Run(sql, {}, columns, &rows, nullptr, why)) << why;
        return rows;
    }

    // A default filter sets no condition, so this returns the whole content, ordered by start
    // time.
    std::vector<DownloadRecord> All(cli::RecordDatabase& db) {
        std::vector<DownloadRecord> records;
        std::string why;
        EXPECT_TRUE(db.Find(RecordFilter(), records, why)) << why;
        return records;
    }

    posix_test::ScratchFolder m_folder;
    std::unique_ptr<pg_test::PgServer> m_server;
    cli::DbUrl m_url;
};

TEST_P(RecordsDatabase, GivesEachRecordBackAsTheLogWritesIt) {
    auto db = Open();
    ASSERT_TRUE(db);
    // Out of order on purpose: they come back by start.
    const std::vector<DownloadRecord> records = {Full("b-full", 1798960325118),
                                                 Sparse("a-sparse", 1798960300000)};
    std::size_t added = 0;
    std::string why;
    ASSERT_TRUE(db->Add(records, added, why)) << why;
    EXPECT_EQ(added, 2u);
    // records[1] starts at 1798960300000 and records[0] at 1798960325118, so the order of
    // insertion has to come back reversed.
    const std::vector<std::string> expected = {cli::JsonLine(records[1]),
                                               cli::JsonLine(records[0])};
    EXPECT_EQ(Lines(All(*db)), expected);
    // And once more from a database opened anew.
    db.reset();
    // The first connection is closed by now, so what is read here must come from what was stored.
    // The temporary database lives until the end of the statement, and All returns its records by
    // value.
    EXPECT_EQ(Lines(All(*Open())), expected);
}

TEST_P(RecordsDatabase, KeepsTextThatIsNotUtf8) {
    auto db = Open();
    ASSERT_TRUE(db);
    DownloadRecord r = Sparse("latin", 1000);
    // 0xE4 would open a three-byte UTF-8 sequence, but the t after it is no continuation byte, so
    // the byte stands alone as invalid.
    r.reason = "Ger\xE4t fehlt";
    std::size_t added = 0;
    std::string why;
    ASSERT_TRUE(db->Add({r}, added, why)) << why;
    const auto found = All(*db);
    ASSERT_EQ(found.size(), 1u);
    // SQLite keeps the bytes; a server keeps UTF-8 alone, and takes each
    // byte that is not part of it as its Latin-1 character.
    EXPECT_EQ(found[0].reason,
              m_url.kind == cli::DbUrl::Kind::Sqlite ? "Ger\xE4t fehlt" : "Ger\xC3\xA4t fehlt");
}

TEST_P(RecordsDatabase, KeepsARecordSentTwiceOnce) {
    auto db = Open();
    ASSERT_TRUE(db);
    std::size_t added = 0;
    std::string why;
    ASSERT_TRUE(db->Add({Full("one", 1000), Full("two", 2000)}, added, why)) << why;
    EXPECT_EQ(added, 2u);
    // The batch repeats a stored record and also holds one id twice. Of its three records only the
    // first "three" is new, so `added` becomes 1. It is set anew by each call and does not add to
    // the 2 from before.
    ASSERT_TRUE(db->Add({Full("two", 2000), Full("three", 3000), Full("three", 3000)}, added, why))
        << why;
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(Ids(All(*db)), (std::vector<std::string>{"one", "two", "three"}));
    // The run spans its records' first start and last end, each counted once.
    const auto runs = Query("SELECT run_id, first_start_ms, last_end_ms FROM runs",
                            {cli::SqlType::Text, cli::SqlType::Integer, cli::SqlType::Integer});
    // Full gives all three records the same run id, so three records make one row in runs.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0].text, Full("x", 0).runId);
    EXPECT_EQ(runs[0][1].number, 1000);
    // The latest end belongs to "three": 3000 + 14551 = 17551.
    EXPECT_EQ(runs[0][2].number, 3000 + 14551);
}

TEST_P(RecordsDatabase, RefusesARecordWithoutIdAndAddsNoneOfItsBatch) {
    auto db = Open();
    ASSERT_TRUE(db);
    // Starts at a value that is not the expected one, so the 0 below shows that Add sets the count
    // even when it fails.
    std::size_t added = 7;
    std::string why;
    // The valid record comes first, so it could already have been written when the one without an
    // id is met. The empty database afterwards shows that a batch is stored whole or not at all.
    EXPECT_FALSE(db->Add({Full("kept-not", 1000), Full("", 2000)}, added, why));
    EXPECT_EQ(added, 0u);
    EXPECT_NE(why.find("record_id"), std::string::npos) << why;
    EXPECT_TRUE(All(*db).empty());
}

TEST_P(RecordsDatabase, FindsByEachFilter) {
    auto db = Open();
    ASSERT_TRUE(db);
    // `a` keeps the values of Full, `b` differs from it in each field a filter looks at, and `c`
    // leaves serial, release, station and lot unset. A filter that is ignored or applied to the
    // wrong field therefore gives a different list of ids.
    DownloadRecord a = Full("a", 1000);
    DownloadRecord b = Full("b", 2000);
    b.unitSerial = "VK22-000124";
    b.fileSha256 = "0abc" + std::string(60, 'e');
    b.release = "2.4";
    b.station = "line4-b";
    b.lot = "WO-2292";
    b.result = "display lost";
    DownloadRecord c = Sparse("c", 3000);
    // If the underscore acted as a wildcard, the prefix "0a_" would also match the "0abc..." of
    // `b`, and the case would find two records and not one. In the same way an unescaped "%" would
    // match every hash.
    c.fileSha256 = "0a_c" + std::string(60, 'f');  // no hex: a LIKE wildcard must not match it
    std::size_t added = 0;
    std::string why;
    // Added in reverse, so the order a, b, c expected below can only come from sorting by start.
    ASSERT_TRUE(db->Add({c, b, a}, added, why)) << why;

    struct Case {
        const char* name;
        RecordFilter filter;
        std::vector<std::string> ids;
    };
    // Builds a filter from the default one by letting the given lambda set its fields, so each
    // case names just the conditions it is about.
    auto with = [](auto set) {
        RecordFilter f;
        set(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"none", RecordFilter(), {"a", "b", "c"}},
        {"serial", with([](RecordFilter& f) { f.unitSerial = "VK22-000124"; }), {"b"}},
        {"serial exactly", with([](RecordFilter& f) { f.unitSerial = "VK22-00012"; }), {}},
        {"sha256 prefix", with([](RecordFilter& f) { f.sha256Prefix = "f2dd"; }), {"a"}},
        {"sha256 upper case", with([](RecordFilter& f) { f.sha256Prefix = "0ABC"; }), {"b"}},
        {"sha256 whole",
         with([](RecordFilter& f) { f.sha256Prefix = "0abc" + std::string(60, 'e'); }),
         {"b"}},
        {"sha256 underscore", with([](RecordFilter& f) { f.sha256Prefix = "0a_"; }), {"c"}},
        {"sha256 percent", with([](RecordFilter& f) { f.sha256Prefix = "%"; }), {}},
        {"release", with([](RecordFilter& f) { f.release = "2.3"; }), {"a"}},
        {"station", with([](RecordFilter& f) { f.station = "line4-b"; }), {"b"}},
        {"lot", with([](RecordFilter& f) { f.lot = "WO-2291"; }), {"a"}},
        {"result", with([](RecordFilter& f) { f.result = "display lost"; }), {"b", "c"}},
        {"since", with([](RecordFilter& f) { f.sinceUtcMs = 2000; }), {"b", "c"}},
        {"until", with([](RecordFilter& f) { f.untilUtcMs = 2000; }), {"a"}},
        {"since and until",
         with([](RecordFilter& f) {
             // The range includes its beginning and excludes its end: since 2000 finds `b`, which
             // starts at 2000, while until 2000 does not. Here 1001 leaves out `a` at 1000 by one
             // millisecond, and 3001 just lets in `c` at 3000.
             f.sinceUtcMs = 1001;
             f.untilUtcMs = 3001;
         }),
         {"b", "c"}},
        {"all of them",
         with([](RecordFilter& f) {
             // Conditions set together must all hold. A lower bound of 0 is a valid bound that
             // leaves out none of these records.
             f.station = "line3-a";
             f.result = "completed";
             f.sha256Prefix = "f2";
             f.sinceUtcMs = 0;
         }),
         {"a"}},
        {"a quote in a value", with([](RecordFilter& f) { f.lot = "x' OR '1'='1"; }), {}},
    };
    for (const Case& c : cases) {
        std::vector<DownloadRecord> found;
        ASSERT_TRUE(db->Find(c.filter, found, why)) << c.name << ": " << why;
        EXPECT_EQ(Ids(found), c.ids) << c.name;
    }
}

TEST_P(RecordsDatabase, TellsAUnitsLastCompletedRecord) {
    auto db = Open();
    ASSERT_TRUE(db);
    // Two later records must be passed over: "failed" at 3000 has the same serial but another
    // result, and "other" at 4000 is completed but belongs to another unit. That leaves "second"
    // at 2000, which is later than "first".
    DownloadRecord first = Full("first", 1000);
    DownloadRecord second = Full("second", 2000);
    DownloadRecord failed = Full("failed", 3000);
    failed.result = "display lost";
    DownloadRecord other = Full("other", 4000);
    other.unitSerial = "VK22-000999";
    std::size_t added = 0;
    std::string why;
    ASSERT_TRUE(db->Add({first, second, failed, other}, added, why)) << why;
    std::optional<DownloadRecord> last;
    ASSERT_TRUE(db->LastCompleted("VK22-000123", last, why)) << why;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(cli::JsonLine(*last), cli::JsonLine(second));
    // `last` still holds the record from the call before, so this also checks that a search
    // without a match empties it.
    ASSERT_TRUE(db->LastCompleted("VK22-000555", last, why)) << why;
    EXPECT_FALSE(last.has_value());
}

TEST_P(RecordsDatabase, RefusesASchemaNewerThanItKnows) {
    // Makes the schema at version 1 and closes the database at once, so there is a version row for
    // the raw link to change.
    ASSERT_TRUE(Open());
    std::string why;
    ASSERT_TRUE(Raw()->Exec("UPDATE flashlyn_schema SET version = 99", {}, why)) << why;
    EXPECT_FALSE(cli::OpenRecordDatabase(m_url, why));
    EXPECT_EQ(why,
              "the database's schema is version 99; this program knows up to 1: use a newer "
              "flashlyn-cli");
}

TEST_P(RecordsDatabase, MakesTheSchemaInAnEmptyDatabaseAndLeavesOtherTablesBe) {
    std::string why;
    {
        // The block closes this link before the records code opens the database for the first
        // time.
        auto raw = Raw();
        ASSERT_TRUE(raw);
        // Starts as true so that the false below must come from HasTable; the loop further down
        // starts from false for the same reason.
        bool has = true;
        ASSERT_TRUE(raw->HasTable("flashlyn_schema", has, why)) << why;
        ASSERT_FALSE(has);
        ASSERT_TRUE(raw->Exec("CREATE TABLE plant_notes (note TEXT)", {}, why)) << why;
        ASSERT_TRUE(raw->Exec("INSERT INTO plant_notes (note) VALUES ($1)",
                              {cli::SqlValue::Text("kept")}, why))
            << why;
    }
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Open());  // a second open finds it made
    const auto version = Query("SELECT version FROM flashlyn_schema", {cli::SqlType::Integer});
    // Exactly one row: the second opening must not have written the version again.
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0][0].number, 1);
    auto raw = Raw();
    for (const char* table : {"units", "runs"}) {
        bool has = false;
        ASSERT_TRUE(raw->HasTable(table, has, why)) << why;
        EXPECT_TRUE(has) << table;
    }
    // The underscore is a wildcard in LIKE, so it is escaped, and SQLite has no escape character
    // unless ESCAPE names one. The name pattern leaves out SQLite's automatic indexes, which begin
    // with sqlite_autoindex. PostgreSQL names the primary key's index units_pkey, which would
    // match and so is excluded by name.
    const std::string indexes =
        m_url.kind == cli::DbUrl::Kind::Sqlite
            ? "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'units\\_%' "
              "ESCAPE '\\' ORDER BY name"
            : "SELECT indexname FROM pg_indexes WHERE tablename = 'units' AND indexname LIKE "
              "'units\\_%' ESCAPE '\\' AND indexname <> 'units_pkey' ORDER BY indexname";
    std::vector<std::string> names;
    for (const auto& row : Query(indexes, {cli::SqlType::Text})) names.push_back(row[0].text);
    EXPECT_EQ(names, (std::vector<std::string>{"units_file_sha256", "units_start",
                                               "units_station_start", "units_unit_serial"}));
    const auto notes = Query("SELECT note FROM plant_notes", {cli::SqlType::Text});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0][0].text, "kept");
}

// The values reach SetUp through GetParam, where anything other than "sqlite" means a server.
INSTANTIATE_TEST_SUITE_P(Both, RecordsDatabase, ::testing::Values("sqlite", "postgresql"));

TEST(RecordsSqlite, RefusesAFileItCannotMakeWithTheReason) {
    posix_test::ScratchFolder folder;
    // SQLite can create a missing file but not a missing folder, so opening this path fails with
    // the system's own reason.
    const cli::DbUrl url = Url("sqlite:" + folder.Path("no-such-folder/records.db"));
    std::string why;
    EXPECT_FALSE(cli::OpenRecordDatabase(url, why));
    EXPECT_EQ(why, "cannot open the database '" + url.shown + "': No such file or directory");
    // Emptied so that the text compared next cannot be left over from the first call.
    why.clear();
    EXPECT_FALSE(cli::OpenRecorder(url, "", nullptr, why));
    EXPECT_EQ(why, "cannot open the database '" + url.shown + "': No such file or directory");
}

TEST(RecordsSqlite, TheRecorderCommitsInKeepAndAnswersAtOnce) {
    posix_test::ScratchFolder folder;
    const cli::DbUrl url = Url("sqlite:" + folder.Path("records.db"));
    std::string why;
    auto recorder = cli::OpenRecorder(url, "", nullptr, why);
    ASSERT_TRUE(recorder) << why;
    ASSERT_TRUE(recorder->Keep(Full("kept", 1000), why)) << why;
    // With an SQLite address a record goes straight into the database, so nothing is left waiting
    // once Keep returns.
    EXPECT_EQ(recorder->Waiting(), 0u);
    // Another connection sees it: it was committed.
    std::vector<DownloadRecord> found;
    ASSERT_TRUE(cli::OpenRecordDatabase(url, why)->Find(RecordFilter(), found, why)) << why;
    EXPECT_EQ(Ids(found), std::vector<std::string>{"kept"});
    recorder->Ask("VK22-000123");
    recorder->Ask("VK22-000555");
    // Read without WaitFor: on SQLite the answers are there as soon as Ask returns, in the order
    // asked. The recorder tests against a server have to wait for answers that come from it.
    const auto answers = recorder->Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].checked);
    ASSERT_TRUE(answers[0].completed.has_value());
    EXPECT_EQ(answers[0].completed->recordId, "kept");
    EXPECT_TRUE(answers[1].checked);
    EXPECT_FALSE(answers[1].completed.has_value());
    // Answers hands out each answer once, so a second call finds none.
    EXPECT_TRUE(recorder->Answers().empty());
}

// A server that takes the connection and never answers: the recorder keeps
// its records all the same, and its end waits for no timeout of the server.
TEST(RecordsHungServer, KeepsRecordsAndEndsWithoutWaitingForIt) {
    posix_test::ScratchFolder folder;
    // For a host that is a folder, libpq connects to the Unix socket named .s.PGSQL.<port> in it.
    // The 5999 in this name must therefore match the port in the address below.
    posix_test::ListeningSocket silent(folder.Path(".s.PGSQL.5999"));
    ASSERT_GE(silent.fd, 0);
    const cli::DbUrl url =
        Url("postgresql:///postgres?host=" + folder.Path() + "&port=5999&connect_timeout=2");
    std::string why;
    auto recorder = cli::OpenRecorder(url, folder.Path("spool.sqlite"), nullptr, why);
    ASSERT_TRUE(recorder) << why;
    EXPECT_TRUE(recorder->Keep(Full("held", 1000), why)) << why;
    EXPECT_EQ(recorder->Waiting(), 1u);
    std::string flushWhy;
    // A wait of 0 asks for the state now: one record is still unsent, so the result is false.
    EXPECT_FALSE(recorder->Flush(0, flushWhy));
    recorder.reset();
    // The record stays in the spool for the next start.
    auto spool = cli::OpenRecordDatabase(Url("sqlite:" + folder.Path("spool.sqlite")), why);
    ASSERT_TRUE(spool) << why;
    // The spool is itself a records database on SQLite, so the ordinary Find can read it once the
    // recorder has let go of it.
    std::vector<DownloadRecord> spooled;
    ASSERT_TRUE(spool->Find(RecordFilter(), spooled, why)) << why;
    EXPECT_EQ(Ids(spooled), std::vector<std::string>{"held"});
}

// An environment variable as it was, put back at the end.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name) {
        // The value is copied, because a later setenv may change or replace what getenv points to.
        if (const char* value = getenv(name)) m_value = value;
    }
    ~SavedVariable() {
        // An unset variable and one set to an empty text are different states; the optional keeps
        // them apart, so each is restored as it was.
        if (m_value)
            setenv(m_name, m_value->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a pointer, not copied: the name must outlive this object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_value;
};

// The spool where none is given: the user's state folder, its folders made
// for the user alone.
TEST(RecordsSpool, GoesIntoTheUsersStateFolder) {
    posix_test::ScratchFolder folder;
    struct Case {
        std::optional<std::string> xdgStateHome;  // none: unset
        std::string home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {folder.Path("state"), folder.Path("home-1"), folder.Path("state/flashlyn/spool.sqlite")},
        {std::nullopt, folder.Path("home-2"),
         folder.Path("home-2/.local/state/flashlyn/spool.sqlite")},
        // Not an absolute path: no folder to use.
        {"relative/state", folder.Path("home-3"),
         folder.Path("home-3/.local/state/flashlyn/spool.sqlite")},
    };
    // Declared before the loop changes anything, so the destructors restore both variables on
    // every way out of the test, also when an ASSERT returns early.
    const SavedVariable savedState("XDG_STATE_HOME"), savedHome("HOME");
    // No server there: the connection fails at once, and the records wait.
    const cli::DbUrl url = Url("postgresql:///postgres?host=" + folder.Path() + "&port=5998");
    for (const Case& c : cases) {
        if (c.xdgStateHome)
            setenv("XDG_STATE_HOME", c.xdgStateHome->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        // Each case has a home folder of its own, so a spool made in one case cannot satisfy the
        // check of the next.
        setenv("HOME", c.home.c_str(), 1);
        std::string why;
        auto recorder = cli::OpenRecorder(url, "", nullptr, why);
        ASSERT_TRUE(recorder) << c.expected << ": " << why;
        EXPECT_TRUE(recorder->Keep(Full("spooled", 1000), why)) << why;
        recorder.reset();
        struct stat file {};
        EXPECT_EQ(stat(c.expected.c_str(), &file), 0) << c.expected;
        struct stat flashlyn {};
        // Cuts the path at its last slash: "state/flashlyn/spool.sqlite" gives "state/flashlyn",
        // the folder whose permissions are checked.
        const std::string own = c.expected.substr(0, c.expected.rfind('/'));
        ASSERT_EQ(stat(own.c_str(), &flashlyn), 0) << own;
        // The mask drops the file type bits from st_mode. What remains must be 0700: read, write
        // and enter for the owner, nothing for group and others.
        EXPECT_EQ(flashlyn.st_mode & 0777, 0700u) << own;
    }
}

// What the recorder said of the server, from its sender's thread.
class News {
public:
    // The function returned holds a pointer to this object, so a News must outlive the recorder it
    // is given to. The tests ensure this by declaring it first, since locals are destroyed in
    // reverse order.
    cli::Recorder::ServerNews Listener() {
        return [this](bool up, std::size_t waiting, const std::string& why) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_said.push_back({up, waiting, why});
        };
    }
    struct Said {
        bool up;
        std::size_t waiting;
        std::string why;
    };
    // Returns a copy made under the lock, so a test can look through it while the sender's thread
    // goes on adding entries.
    std::vector<Said> Heard() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_said;
    }

private:
    std::mutex m_mutex;
    std::vector<Said> m_said;
};

// Runs the recorder against a server that a test can stop and start, with the spool at a known
// path in a scratch folder.
class RecordsRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<pg_test::PgServer>();
        PG_SERVER_OR_SKIP(*m_server);
        m_url = Url(m_server->Url());
        m_spool = m_folder.Path("spool.sqlite");
    }

    // Reads over a connection separate from the recorder's, so it sees what was committed. If the
    // server cannot be opened, the failure is reported and the list is empty.
    std::vector<DownloadRecord> OnServer() {
        std::string why;
        auto db = cli::OpenRecordDatabase(m_url, why);
        EXPECT_TRUE(db) << why;
        std::vector<DownloadRecord> records;
        if (db) {
            EXPECT_TRUE(db->Find(RecordFilter(), records, why)) << why;
        }
        return records;
    }

    posix_test::ScratchFolder m_folder;
    std::unique_ptr<pg_test::PgServer> m_server;
    cli::DbUrl m_url;
    std::string m_spool;
};

TEST_F(RecordsRecorder, SpoolsWhileTheServerIsDownAndSendsEachOnceItAnswers) {
    // Stopped before the recorder is opened: a server that is down must not keep the recorder from
    // opening, since records can wait in the spool.
    ASSERT_TRUE(m_server->Stop()) << m_server->Failure();
    News news;
    std::string why;
    auto recorder = cli::OpenRecorder(m_url, m_spool, news.Listener(), why);
    ASSERT_TRUE(recorder) << why;
    EXPECT_FALSE(recorder->ServerUp());
    // The server did not answer from the start: said at once, with nothing waiting.
    ASSERT_TRUE(posix_test::WaitFor([&] { return !news.Heard().empty(); }, 60));
    EXPECT_FALSE(recorder->ServerUp());
    EXPECT_FALSE(news.Heard()[0].up);
    EXPECT_EQ(news.Heard()[0].waiting, 0u);
    EXPECT_NE(news.Heard()[0].why.find(m_url.shown), std::string::npos) << news.Heard()[0].why;
    // "r1" is kept twice, at the beginning and at the end. The spool holds one record per id, so
    // four calls leave three waiting.
    DownloadRecord kept = Full("r1", 1000);
    for (const DownloadRecord& r : {kept, Full("r2", 2000), Full("r3", 3000), kept})
        EXPECT_TRUE(recorder->Keep(r, why)) << why;
    EXPECT_EQ(recorder->Waiting(), 3u);
    EXPECT_FALSE(recorder->Flush(0, why));
    EXPECT_NE(why.find("3 records wait"), std::string::npos) << why;

    // A serial the spool has completed is answered from it; another is not
    // checked while the server is down.
    recorder->Ask("VK22-000123");
    auto answers = recorder->Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].checked);
    ASSERT_TRUE(answers[0].completed.has_value());
    recorder->Ask("VK22-000555");
    // Taking the answers removes them from the recorder, so the condition stores what it took in
    // `answers`; a second call after the wait would find nothing.
    ASSERT_TRUE(posix_test::WaitFor([&] { return !(answers = recorder->Answers()).empty(); }, 60));
    EXPECT_EQ(answers[0].serial, "VK22-000555");
    EXPECT_FALSE(answers[0].checked);
    EXPECT_FALSE(answers[0].why.empty());

    ASSERT_TRUE(m_server->Start()) << m_server->Failure();
    ASSERT_TRUE(recorder->Flush(60000, why)) << why;
    EXPECT_EQ(recorder->Waiting(), 0u);
    EXPECT_TRUE(recorder->ServerUp());
    EXPECT_EQ(Ids(OnServer()), (std::vector<std::string>{"r1", "r2", "r3"}));
    const auto said = news.Heard();
    // One entry for the loss and one for the return: the attempts made while the server was down
    // added none. The second entry counts the three records still waiting when the server
    // answered.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[1].up);
    EXPECT_EQ(said[1].waiting, 3u);

    // Once up, a record goes straight through, and the spool empties.
    ASSERT_TRUE(recorder->Keep(Full("r4", 4000), why)) << why;
    ASSERT_TRUE(recorder->Flush(60000, why)) << why;
    EXPECT_EQ(Ids(OnServer()), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    // Still two entries: sending a record while the server is up is not news.
    EXPECT_EQ(news.Heard().size(), 2u);
}

TEST_F(RecordsRecorder, OutlivesARestartOfTheServer) {
    News news;
    std::string why;
    auto recorder = cli::OpenRecorder(m_url, m_spool, news.Listener(), why);
    ASSERT_TRUE(recorder) << why;
    ASSERT_TRUE(recorder->Keep(Full("before", 1000), why)) << why;
    // Waits until "before" is on the server, so that later only "while-down" is counted as
    // waiting.
    ASSERT_TRUE(recorder->Flush(60000, why)) << why;
    ASSERT_TRUE(m_server->Stop()) << m_server->Failure();
    ASSERT_TRUE(recorder->Keep(Full("while-down", 2000), why)) << why;
    ASSERT_TRUE(posix_test::WaitFor([&] { return !news.Heard().empty(); }, 60));
    EXPECT_FALSE(news.Heard()[0].up);
    EXPECT_EQ(news.Heard()[0].waiting, 1u);
    ASSERT_TRUE(m_server->Start()) << m_server->Failure();
    // Kept without first waiting for the recorder to notice the server's return; the Flush after
    // it has to bring both records over, in the order of their starts.
    ASSERT_TRUE(recorder->Keep(Full("after", 3000), why)) << why;
    ASSERT_TRUE(recorder->Flush(60000, why)) << why;
    EXPECT_EQ(Ids(OnServer()), (std::vector<std::string>{"before", "while-down", "after"}));
    const auto heard = news.Heard();
    // Only the loss and the return are told. The server was up when the recorder opened, and that
    // gives no entry.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].up);
}

TEST_F(RecordsRecorder, RecordsLeftInTheSpoolGoOutAtTheNextStart) {
    ASSERT_TRUE(m_server->Stop()) << m_server->Failure();
    std::string why;
    {
        auto recorder = cli::OpenRecorder(m_url, m_spool, nullptr, why);
        ASSERT_TRUE(recorder) << why;
        ASSERT_TRUE(recorder->Keep(Full("left-1", 1000), why)) << why;
        ASSERT_TRUE(recorder->Keep(Sparse("left-2", 2000), why)) << why;
    }
    ASSERT_TRUE(m_server->Start()) << m_server->Failure();
    News news;
    auto recorder = cli::OpenRecorder(m_url, m_spool, news.Listener(), why);
    ASSERT_TRUE(recorder) << why;
    ASSERT_TRUE(recorder->Flush(60000, why)) << why;
    // Compared as whole lines and not by id, so this shows that the fields survive both the spool
    // and the way to the server, for a full record and a sparse one.
    EXPECT_EQ(Lines(OnServer()), Lines({Full("left-1", 1000), Sparse("left-2", 2000)}));
    // The server answered from the start: nothing to say.
    EXPECT_TRUE(news.Heard().empty());
}

TEST_F(RecordsRecorder, AsksTheServerWhetherAUnitCompletedBefore) {
    std::string why;
    std::size_t added = 0;
    // Written straight to the server and not through the recorder, so the spool knows nothing of
    // this unit and the answer must come from the server.
    ASSERT_TRUE(cli::OpenRecordDatabase(m_url, why)->Add({Full("earlier", 1000)}, added, why))
        << why;
    auto recorder = cli::OpenRecorder(m_url, m_spool, nullptr, why);
    ASSERT_TRUE(recorder) << why;
    recorder->Ask("VK22-000123");
    recorder->Ask("VK22-000555");
    std::vector<cli::Recorder::Answer> answers;
    ASSERT_TRUE(posix_test::WaitFor(
        [&] {
            // The two answers may arrive in separate takes, and each is handed out once, so they
            // are gathered here until both have come.
            for (auto& a : recorder->Answers()) answers.push_back(std::move(a));
            return answers.size() >= 2;
        },
        60));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].serial, "VK22-000123");
    EXPECT_TRUE(answers[0].checked) << answers[0].why;
    ASSERT_TRUE(answers[0].completed.has_value());
    EXPECT_EQ(answers[0].completed->recordId, "earlier");
    EXPECT_EQ(answers[1].serial, "VK22-000555");
    EXPECT_TRUE(answers[1].checked) << answers[1].why;
    EXPECT_FALSE(answers[1].completed.has_value());
}

TEST_F(RecordsRecorder, RefusesASpoolItCannotMake) {
    std::string why;
    // The server is up here; the missing folder of the spool alone is enough for the recorder to
    // be refused.
    EXPECT_FALSE(
        cli::OpenRecorder(m_url, m_folder.Path("no-such-folder/spool.sqlite"), nullptr, why));
    EXPECT_NE(why.find("cannot open the spool"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

TEST_F(RecordsRecorder, RefusesAServerWhoseSchemaIsNewer) {
    std::string why;
    ASSERT_TRUE(cli::OpenRecordDatabase(m_url, why)) << why;
    m_server->Sql("UPDATE flashlyn_schema SET version = 3");
    // Unlike a server that is down, for which the recorder opens and spools, a server that answers
    // with a newer schema is refused at once.
    EXPECT_FALSE(cli::OpenRecorder(m_url, m_spool, nullptr, why));
    EXPECT_EQ(why,
              "the database's schema is version 3; this program knows up to 1: use a newer "
              "flashlyn-cli");
}

}  // namespace
