#pragma once
// The download log: one JSON object per download, appended as one line
// (JSON Lines) and on disk when the download ends, so that a production
// line can prove which firmware went into which unit. The unlock text is
// never part of it.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/log_files.h"

namespace cli {

struct DownloadRecord {
    // The wall clock (milliseconds since 1970-01-01 UTC) at the start, read
    // once; the end is the start plus the duration, so that a clock stepped
    // meanwhile cannot make the two disagree.
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    std::string port;
    std::string file;  // the command-set file name as on disk: its bytes (see LoggedName)
    std::uint64_t fileBytes = 0;
    std::string fileSha256;  // 64 hex digits
    int keptLines = 0;
    std::uint64_t bytesWritten = 0;           // everything written to the port
    std::optional<std::uint32_t> imageCrc32;  // of the flash image, on success
    std::int64_t durationMs = 0;
    std::string result;  // "completed", "stopped", "open failed", ...
    int exitStatus = 0;
    // For a failure: the kept line it happened at (from 1) and why.
    std::optional<int> failedLine;
    std::string reason;
    // Which unit of the run (from 1; none: no download began, as for a
    // command set the checks refused), on which station and port.
    std::optional<int> unit;
    std::string host;       // "": not known
    std::string version;    // the program's
    std::string portById;   // the port's /dev/serial/by-id link; "": none
    std::string usbSerial;  // "": none
    bool force = false;     // --force was given
    // Who and what: the record's own id (a random UUID, unique across
    // stations and runs), the program run's, the station's name, the
    // operator, the work order or lot, the unit's scanned serial ("": none
    // of these given), whether a serial completed before was taken again
    // (--rework), and the release the command set was approved in ("": no
    // manifest).
    std::string recordId;
    std::string runId;
    std::string station;
    std::string operatorName;
    std::string lot;
    std::string unitSerial;
    bool rework = false;
    std::string release;
};

// The record as one line of JSON, with its line feed.
std::string JsonLine(const DownloadRecord& record);

// A file name as the log writes it. A UTF-8 name is itself. Any other name
// (Latin-1 from an old system, say) is written readable and still leads
// back to its bytes: each byte that is not part of UTF-8 text, and each
// backslash, as \xNN (two lower-case hex digits); the rest as it is.
std::string LoggedName(const std::string& name);
// The bytes of a name that is not UTF-8, as lower-case hex (the log's
// file_name_hex); "" for a UTF-8 name, which needs none.
std::string NameBytesHex(const std::string& name);

// The log at one path, through the platform's files: each record is
// appended anew, so that a log rotated meanwhile is followed.
class DownloadLog {
public:
    // Checks that `path` can keep records, making the file; false with the
    // reason when it cannot, before anything is sent to a display.
    bool Open(fw::ILogFiles& files, const std::string& path, std::string& why);
    bool IsOpen() const { return m_files != nullptr; }
    // The path as given.
    const std::string& Path() const { return m_path; }
    // Appends the record whole and on disk; false with the reason, and then
    // no part of it is in the log.
    bool Append(const DownloadRecord& record, std::string& why);

private:
    fw::ILogFiles* m_files = nullptr;
    std::string m_path;
    CString m_whole;  // the path whatever the working directory
};

}  // namespace cli
