#include "cli/report/download_log.h"

#include "codec/crc32.h"
#include "codec/iso_time.h"
#include "codec/json_text.h"
#include "codec/utf8.h"

namespace cli {

using codec::IsoUtc;
using codec::JsonString;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Where `name` stops being UTF-8 text; its size when it is UTF-8 throughout.
std::size_t FirstNonUtf8(const std::string& name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = codec::DecodeUtf8(name, i).length;
        if (n == 0) return i;
        i += n;
    }
    return name.size();
}

void AppendHexByte(unsigned char c, std::string& out) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
}

}  // namespace

std::string LoggedName(const std::string& name) {
    if (FirstNonUtf8(name) == name.size()) return name;
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = codec::DecodeUtf8(name, i).length;
        if (n != 0 && name[i] != '\\') {
            out.append(name, i, n);
            i += n;
            continue;
        }
        out += "\\x";
        AppendHexByte(static_cast<unsigned char>(name[i]), out);
        ++i;
    }
    return out;
}

std::string NameBytesHex(const std::string& name) {
    if (FirstNonUtf8(name) == name.size()) return std::string();
    std::string hex;
    for (const char c : name) AppendHexByte(static_cast<unsigned char>(c), hex);
    return hex;
}

std::string JsonLine(const DownloadRecord& r) {
    std::string line = "{";
    auto field = [&](const char* name, const std::string& value) {
        if (line.size() > 1) line += ",";
        line += JsonString(name) + ":" + value;
    };
    field("start", JsonString(IsoUtc(r.startUtcMs)));
    field("end", JsonString(IsoUtc(r.endUtcMs)));
    field("port", JsonString(r.port));
    field("file", JsonString(LoggedName(r.file)));
    if (const std::string hex = NameBytesHex(r.file); !hex.empty())
        field("file_name_hex", JsonString(hex));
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
    field("record_id", orNull(r.recordId));
    field("run_id", orNull(r.runId));
    field("station", orNull(r.station));
    field("operator", orNull(r.operatorName));
    field("lot", orNull(r.lot));
    field("unit_serial", orNull(r.unitSerial));
    field("rework", r.rework ? "true" : "false");
    field("release", orNull(r.release));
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
