#pragma once
// The station's side of the records database: the sink that keeps each
// finished unit's record, and the server's news handed from the sender's
// thread to the loop.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/records/record_database.h"
#include "cli/report/unit_sinks.h"

namespace cli {

// What the server said last, posted on the sender's thread and taken by the
// loop each turn: only a change from what the loop said last comes out, so
// that each stop and each return is said once.
class ServerNewsBox {
public:
    struct News {
        bool up = true;
        std::size_t waiting = 0;
        std::string why;
    };
    // Any thread.
    void Post(bool up, std::size_t waiting, const std::string& why);
    // The loop's: the news to say, if the server's state changed since.
    std::optional<News> Take();

private:
    std::mutex m_mutex;
    std::optional<News> m_latest;
    bool m_saidUp = true;  // a recorder starts as answering
};

// The line for the news, without the program's name; `shown` is the URL as
// it may be shown.
std::string ServerNewsLine(const ServerNewsBox::News& news, const std::string& shown);

// A station's records database: the recorder, where its news goes, and its
// URL as shown.
struct StationRecords {
    Recorder* recorder = nullptr;
    ServerNewsBox* news = nullptr;
    std::string shown;
};

// Keeps each record in the database (or its spool) before anything says
// "completed"; one it cannot keep is a lost record.
std::unique_ptr<UnitSink> RecordSink(Recorder& recorder, const std::string& shown);

// The line for a record `recorder` could not keep; `what`: "download" or
// "attempt".
std::string RecordLostLine(const std::string& shown, const std::string& why,
                           const std::string& what);

}  // namespace cli
