#include "cli/report/download_log.h"

#include <cstdio>

namespace cli {

namespace {

// Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when it is none.
std::size_t Utf8Length(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 0 || at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
    if (lead == 0xED && byte(at + 1) > 0x9F) return 0;
    if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(at + 1) > 0x8F) return 0;
    return length;
}

}  // namespace

std::string IsoUtc(std::int64_t utcMs) {
    std::int64_t days = utcMs / 86400000;
    std::int64_t msOfDay = utcMs % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        ++i;
    }
    return out + "\"";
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
    field("file", JsonString(r.file));
    field("file_bytes", std::to_string(r.fileBytes));
    field("file_sha256", JsonString(r.fileSha256));
    field("kept_lines", std::to_string(r.keptLines));
    field("bytes_written", std::to_string(r.bytesWritten));
    if (r.imageCrc32) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(*r.imageCrc32));
        field("image_crc32", JsonString(crc));
    } else {
        field("image_crc32", "null");
    }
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
