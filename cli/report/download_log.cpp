#include "cli/report/download_log.h"

#include "codec/crc32.h"
#include "codec/iso_time.h"
#include "codec/json_text.h"

namespace cli {

using codec::IsoUtc;
using codec::JsonString;

std::string JsonLine(const DownloadRecord& r) {
    std::string line = "{";
    auto field = [&](const char* name, const std::string& value) {
        if (line.size() > 1) line += ",";
        line += JsonString(name) + ":" + value;
    };
    field("start", JsonString(IsoUtc(r.startUtcMs)));
    field("end", JsonString(IsoUtc(r.endUtcMs)));
    field("port", JsonString(r.port));
    field("file", JsonString(r.file));
    field("file_bytes", std::to_string(r.fileBytes));
    field("file_sha256", JsonString(r.fileSha256));
    field("kept_lines", std::to_string(r.keptLines));
    field("bytes_written", std::to_string(r.bytesWritten));
    field("image_crc32", r.imageCrc32 ? JsonString(codec::Crc32Text(*r.imageCrc32)) : "null");
    field("duration_ms", std::to_string(r.durationMs));
    field("result", JsonString(r.result));
    field("exit_status", std::to_string(r.exitStatus));
    if (r.failedLine) field("failed_line", std::to_string(*r.failedLine));
    if (!r.reason.empty()) field("reason", JsonString(r.reason));
    const auto orNull = [](const std::string& text) {
        return text.empty() ? std::string("null") : JsonString(text);
    };
    field("unit", r.unit ? std::to_string(*r.unit) : "null");
    field("host", orNull(r.host));
    field("version", JsonString(r.version));
    field("port_by_id", orNull(r.portById));
    field("usb_serial", orNull(r.usbSerial));
    field("force", r.force ? "true" : "false");
    return line + "}\n";
}

bool DownloadLog::Open(fw::ILogFiles& files, const std::string& path, std::string& why) {
    if (!files.Prepare(path, m_whole, why)) return false;
    m_files = &files;
    m_path = path;
    return true;
}

bool DownloadLog::Append(const DownloadRecord& record, std::string& why) {
    return m_files->Append(m_whole, JsonLine(record), why);
}

}  // namespace cli
