#pragma once
// `flashlyn-cli records`: the records database's records in a table, JSON
// Lines or CSV; a JSON Lines log imported into it; a station's spool sent.

#include <string>
#include <vector>

#include "cli/base/platform.h"
#include "cli/report/download_log.h"

namespace cli {

// Why `what` ("--db", "records") is refused where the build keeps no
// records database.
std::string NoRecordDatabase(const std::string& what);

// The arguments after "records"; the exit status.
int RunRecords(const std::vector<std::string>& args, Platform& platform);

// The records as the three formats show them: a table (printable, one row
// each), CSV (a header line, RFC 4180: CRLF, a field with a comma, quote or
// line break quoted, its quotes doubled), JSON Lines (the log's own lines).
std::string RecordsTable(const std::vector<DownloadRecord>& records);
std::string RecordsCsv(const std::vector<DownloadRecord>& records);
std::string RecordsJson(const std::vector<DownloadRecord>& records);

// One line of a log as its record: a flat object of the log's fields, each
// of its type and once, naming at least start, end, port and result; false
// with the reason otherwise. A record without its id gets the one its
// content gives (DerivedRecordId).
bool RecordOfLogLine(const std::string& line, DownloadRecord& record, std::string& why);
// A UUID (version 8) of the SHA-256 of the record's fields but its id: the
// same record, the same id.
std::string DerivedRecordId(const DownloadRecord& record);

}  // namespace cli
