// A build without the records database (the Windows program): --db is
// refused with where to find it, and the callers compile the same.
#include "cli/records/record_database.h"

namespace cli {

namespace {

const char kNoDatabase[] =
    "this program keeps no database: --db is in flashlyn-cli on Linux; a log joins one with "
    "'flashlyn-cli records --import'";

}  // namespace

std::unique_ptr<RecordDatabase> OpenRecordDatabase(const DbUrl&, std::string& why) {
    why = kNoDatabase;
    return nullptr;
}

std::unique_ptr<Recorder> OpenRecorder(const DbUrl&, const std::string&, Recorder::ServerNews,
                                       std::string& why) {
    why = kNoDatabase;
    return nullptr;
}

}  // namespace cli
