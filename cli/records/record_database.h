#pragma once
// The records in a database: the same record as the log's, every field, in
// a documented schema (a table of units, one of runs, indexes for the unit
// serial, the SHA-256, the station and the time) with a schema version and
// the migrations that bring an older one up to it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/records/db_url.h"
#include "cli/report/download_log.h"

namespace cli {

// Which records `records` asks for; an empty field matches all.
struct RecordFilter {
    std::string unitSerial;    // exactly
    std::string sha256Prefix;  // the beginning of file_sha256, lower-case hex
    std::string release;
    std::string station;
    std::string lot;
    std::string result;  // "completed", "display lost", ...
    std::optional<std::int64_t> sinceUtcMs;  // records that started at or after
    std::optional<std::int64_t> untilUtcMs;  // records that started before
};

class RecordDatabase {
public:
    virtual ~RecordDatabase() = default;
    // Adds the records not there yet, by record_id (one sent twice is kept
    // once), in one transaction: committed and on disk when it returns true,
    // `added` of them new. False with the reason, and then none was added.
    virtual bool Add(const std::vector<DownloadRecord>& records, std::size_t& added,
                     std::string& why) = 0;
    // The records `filter` matches, oldest first (by start, then record_id).
    virtual bool Find(const RecordFilter& filter, std::vector<DownloadRecord>& records,
                      std::string& why) = 0;
    // The last completed record of the unit `serial`, if there is one.
    virtual bool LastCompleted(const std::string& serial, std::optional<DownloadRecord>& record,
                               std::string& why) = 0;
};

// Opens the database at `url`, making its tables or running the migrations
// its schema lacks; null with the reason when it cannot be opened, or when
// its schema is newer than this program knows.
std::unique_ptr<RecordDatabase> OpenRecordDatabase(const DbUrl& url, std::string& why);

// A station's records on their way into the database, beside the loop: with
// SQLite each is committed in Keep; with PostgreSQL each is committed to the
// local spool (an SQLite file) in Keep and sent by a sender thread, oldest
// first, whenever the server answers, so that a server down, slow or
// restarted never holds up a tick. Records spooled at the end go out at the
// next start (or `records --flush`).
class Recorder {
public:
    // What the station hears of the server, on the sender's thread: it
    // stopped answering (`up` false) or answers again, and how many records
    // wait in the spool then.
    using ServerNews = std::function<void(bool up, std::size_t waiting, const std::string& why)>;

    virtual ~Recorder() = default;
    // The record is in the database (SQLite) or the spool (PostgreSQL) when
    // true; false with the reason: a lost record.
    virtual bool Keep(const DownloadRecord& record, std::string& why) = 0;
    // The records in the spool not yet in the server (0 for SQLite).
    virtual std::size_t Waiting() const = 0;
    // Whether the server answered at its last try (true for SQLite).
    virtual bool ServerUp() const = 0;
    // Whether the unit `serial` completed before, in an earlier run (a scan
    // of it is refused unless reworked): asked without waiting, answered
    // through Answers() once the database gave it (SQLite and the spool at
    // once; the server on the sender's side). A server that does not answer
    // gives an answer with `checked` false.
    struct Answer {
        std::string serial;
        bool checked = false;                   // the database answered
        std::optional<DownloadRecord> completed;  // its last completed record
        std::string why;                        // not checked: why
    };
    virtual void Ask(const std::string& serial) = 0;
    // The answers that came since the last call; never waits.
    virtual std::vector<Answer> Answers() = 0;
    // Sends what the spool holds, for at most `limitMs`; true when it is empty.
    virtual bool Flush(std::int64_t limitMs, std::string& why) = 0;
};

// `spoolPath` "": the user's state folder ($XDG_STATE_HOME/flashlyn/, else
// ~/.local/state/flashlyn/; on Windows the local application data folder).
// Null with the reason when the database (SQLite) or the spool cannot be
// opened, or the schema is newer; a server that does not answer yet is no
// reason (its records wait).
std::unique_ptr<Recorder> OpenRecorder(const DbUrl& url, const std::string& spoolPath,
                                       Recorder::ServerNews news, std::string& why);

}  // namespace cli
