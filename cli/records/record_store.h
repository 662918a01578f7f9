#pragma once
// The records database over either link: the schema, its migrations, and
// the records in and out of the table of units. The same store is the
// spool, in an SQLite file of its own.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/records/record_database.h"
#include "cli/records/sql_link.h"

namespace cli {

// The schema this program writes and reads.
constexpr int kSchemaVersion = 1;

class SqlRecordStore : public RecordDatabase {
public:
    // `keepRuns`: whether Add keeps the table of runs up to date (the spool
    // needs none).
    SqlRecordStore(std::unique_ptr<SqlLink> link, bool keepRuns);

    // Brings the schema up to this program's, in one transaction; false with
    // the reason, among them a schema newer than this program knows.
    bool Prepare(std::string& why);

    bool Add(const std::vector<DownloadRecord>& records, std::size_t& added,
             std::string& why) override;
    bool Find(const RecordFilter& filter, std::vector<DownloadRecord>& records,
              std::string& why) override;
    bool LastCompleted(const std::string& serial, std::optional<DownloadRecord>& record,
                       std::string& why) override;

    // The spool's side: the first `limit` records in the order they were
    // added, the count, and the removal of those the server committed.
    bool Oldest(std::size_t limit, std::vector<DownloadRecord>& records, std::string& why);
    bool Count(std::size_t& count, std::string& why);
    bool Remove(const std::vector<DownloadRecord>& records, std::string& why);

    SqlLink& Link() { return *m_link; }

private:
    bool AddOne(const DownloadRecord& record, bool& isNew, std::string& why);
    bool Select(const std::string& tail, const std::vector<SqlValue>& params,
                std::vector<DownloadRecord>& records, std::string& why);

    std::unique_ptr<SqlLink> m_link;
    bool m_keepRuns;
};

// The escape of a LIKE pattern's text: `\`, `%` and `_` taken as themselves
// (with ESCAPE '\').
std::string LikeEscaped(const std::string& text);

}  // namespace cli
