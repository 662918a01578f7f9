#pragma once
// The download log: one JSON object per download, appended as one line
// (JSON Lines) and flushed when the download ends, so that a production
// line can prove which firmware went into which unit. The unlock text is
// never part of it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace cli {

struct DownloadRecord {
    std::int64_t startUtcMs = 0;  // wall clock, milliseconds since 1970-01-01 UTC
    std::int64_t endUtcMs = 0;
    std::string port;
    std::string file;  // the command-set file name as on disk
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
};

// "2026-12-15T15:40:37.123Z".
std::string IsoUtc(std::int64_t utcMs);
// A JSON string literal of `text`: quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 become \u00XX of their value.
std::string JsonString(const std::string& text);
// The record as one line of JSON, with its line feed.
std::string JsonLine(const DownloadRecord& record);

class DownloadLog {
public:
    DownloadLog() = default;
    ~DownloadLog();
    DownloadLog(const DownloadLog&) = delete;
    DownloadLog& operator=(const DownloadLog&) = delete;

    // Opens `path` for appending, creating it; false with the reason when it
    // cannot be written, before anything is sent to a display.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const { return m_file != nullptr; }
    // Appends the record and flushes it; false with the reason on failure.
    bool Append(const DownloadRecord& record, std::string& why);

private:
    std::FILE* m_file = nullptr;
};

}  // namespace cli
