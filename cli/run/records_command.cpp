/*
 * Runs the records command: it parses the arguments, opens the database or its spool, and then
 * queries, imports or flushes. A query fills a DownloadRecord vector, which one of three
 * formatters turns into a single text for standard output. An import goes the other way: the log
 * is read whole, split into lines, each line is checked and turned into a record, and the records
 * are added in batches. The column list, the field list, the table of kinds and the line reader
 * describe the same log fields, so a field added to the log has to be added to those four
 * together.
 */
#include "cli/run/records_command.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/base/exit_status.h"
#include "cli/base/options.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/records/db_url.h"
#include "cli/records/record_database.h"
#include "codec/crc32.h"
#include "codec/iso_time.h"
#include "codec/sha256.h"
#include "codec/utf8.h"
#include "codec/uuid.h"

#ifdef FLASHLYN_RECORDS_IMPORT
#include <nlohmann/json.hpp>
#endif

namespace cli {

namespace {

// The longest log line taken, as the web view's reader takes.
constexpr std::size_t kMaxImportedLine = 16384;
// Records added in one transaction while importing.
constexpr std::size_t kImportBatch = 500;
// How long --flush sends for.
constexpr std::int64_t kFlushLimitMs = 60000;

// The log's fields in its order, each as text: "" for null.
const std::vector<std::string>& Columns() {
    // Fields must give its values in this same order and number: nothing pairs a name with its
    // value but the position, so a name moved here alone would put CSV values under the wrong
    // header.
    static const std::vector<std::string> columns = {
        "start",       "end",         "port",          "file",        "file_name_hex", "file_bytes",
        "file_sha256", "kept_lines",  "bytes_written", "image_crc32", "duration_ms",   "result",
        "exit_status", "failed_line", "reason",        "unit",        "host",          "version",
        "port_by_id",  "usb_serial",  "force",         "record_id",   "run_id",        "station",
        "operator",    "lot",         "unit_serial",   "rework",      "release"};
    return columns;
}

std::vector<std::string> Fields(const DownloadRecord& r) {
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return {codec::IsoUtc(r.startUtcMs),
            codec::IsoUtc(r.endUtcMs),
            r.port,
            LoggedName(r.file),
            NameBytesHex(r.file),
            std::to_string(r.fileBytes),
            r.fileSha256,
            std::to_string(r.keptLines),
            std::to_string(r.bytesWritten),
            r.imageCrc32 ? codec::Crc32Text(*r.imageCrc32) : std::string(),
            std::to_string(r.durationMs),
            r.result,
            std::to_string(r.exitStatus),
            r.failedLine ? std::to_string(*r.failedLine) : std::string(),
            r.reason,
            r.unit ? std::to_string(*r.unit) : std::string(),
            r.host,
            r.version,
            r.portById,
            r.usbSerial,
            flag(r.force),
            r.recordId,
            r.runId,
            r.station,
            r.operatorName,
            r.lot,
            r.unitSerial,
            flag(r.rework),
            r.release};
}

// Quotes a field only when it holds a comma, a quote or a line break, and then doubles its quotes:
// the text a,"b" becomes "a,""b""", while plain text is returned as it is.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Commas go between fields, so an empty last field still shows as a trailing comma and each row
// keeps the same number of columns.
std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

// Columns a text takes on a terminal: one per character (the table's texts
// are printable).
std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++width) {
        const std::size_t n = codec::DecodeUtf8(text, i).length;
        // A decoded length of 0 still moves on by one byte, or the loop would never end. A
        // two-byte character such as é moves i by 2 and adds one column.
        i += n == 0 ? 1 : n;
    }
    return width;
}

}  // namespace

std::string NoRecordDatabase(const std::string& what) {
    return "this program keeps no database: " + what +
           " is in flashlyn-cli on Linux; a log joins one with 'flashlyn-cli records --import'";
}

std::string RecordsCsv(const std::vector<DownloadRecord>& records) {
    std::string text = CsvLine(Columns());
    for (const DownloadRecord& r : records) text += CsvLine(Fields(r));
    return text;
}

// Nothing is put between records here, so the result is JSON Lines only as long as JsonLine ends
// its own line. No records give an empty text.
std::string RecordsJson(const std::vector<DownloadRecord>& records) {
    std::string text;
    for (const DownloadRecord& r : records) text += JsonLine(r);
    return text;
}

// Works in two passes, because a column's width is known only after its widest cell: first the
// rows are built as text with the heading as row 0, then they are padded. Texts taken from records
// go through Printable, so control characters cannot break the layout.
std::string RecordsTable(const std::vector<DownloadRecord>& records) {
    const std::vector<std::string> head = {"START", "STATION", "UNIT",    "SERIAL", "PORT",
                                           "FILE",  "SHA-256", "RELEASE", "RESULT"};
    std::vector<std::vector<std::string>> rows = {head};
    for (const DownloadRecord& r : records) {
        // To the second: the table is read, the JSON and CSV keep the rest.
        std::string start = codec::IsoUtc(r.startUtcMs);
        // The 24-character form ends in milliseconds and Z. Its first 19 characters run through
        // the seconds, and the Z is put back. A time of another length is shown uncut.
        if (start.size() == 24) start = start.substr(0, 19) + "Z";
        rows.push_back({start, Printable(r.station), r.unit ? std::to_string(*r.unit) : "-",
                        r.unitSerial.empty() ? "-" : Printable(r.unitSerial), Printable(r.port),
                        Printable(LoggedName(r.file)), r.fileSha256.substr(0, 12),
                        r.release.empty() ? "-" : Printable(r.release), Printable(r.result)});
    }
    std::vector<std::size_t> widths(head.size(), 0);
    // The heading is one of the rows, so a column is never narrower than its title.
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads by displayed width, not bytes, and adds two spaces as the gap: with a column 7
            // wide, a cell of 4 gets 5 spaces. The width is the column's maximum, so the
            // subtraction cannot go below zero. The last cell gets no padding, which keeps
            // trailing spaces out of the line.
            if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

// Hashes the record's own JSON line, so the id depends on exactly what JsonLine writes: a change
// in that text gives the same content another id.
std::string DerivedRecordId(const DownloadRecord& record) {
    DownloadRecord without = record;
    // The id is cleared in a copy first, so a record gives the same result before and after its
    // derived id is stored in it.
    without.recordId.clear();
    const std::string line = JsonLine(without);
    const std::array<std::uint8_t, 32> digest =
        codec::Sha256(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    std::array<std::uint8_t, 16> bytes{};
    // A UUID holds 16 bytes, so the first half of the 32-byte digest is used.
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // A name-based id: the version nibble says 8 (RFC 9562), not random.
    std::string id = codec::UuidV4(bytes);
    // Position 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash),
    // where a UUID's text carries its version.
    id[14] = '8';
    return id;
}

#ifdef FLASHLYN_RECORDS_IMPORT

namespace {

using json = nlohmann::json;

// What a field's JSON value may be. Count is a whole number from 0 up, Integer may be negative,
// and the OrNull kinds also take null.
enum class Kind { Time, Text, TextOrNull, Count, Integer, IntegerOrNull, Flag };

// The accepted names and the kind of each. A name missing here makes RecordOfLogLine refuse the
// whole line. Null passes only for the OrNull kinds, so "failed_line" is either left out or a
// number, while "unit" may be null.
const std::map<std::string, Kind>& Kinds() {
    static const std::map<std::string, Kind> kinds = {
        {"start", Kind::Time},
        {"end", Kind::Time},
        {"port", Kind::Text},
        {"file", Kind::Text},
        {"file_name_hex", Kind::Text},
        {"file_bytes", Kind::Count},
        {"file_sha256", Kind::Text},
        {"kept_lines", Kind::Integer},
        {"bytes_written", Kind::Count},
        {"image_crc32", Kind::TextOrNull},
        {"duration_ms", Kind::Integer},
        {"result", Kind::Text},
        {"exit_status", Kind::Integer},
        {"failed_line", Kind::Integer},
        {"reason", Kind::Text},
        {"unit", Kind::IntegerOrNull},
        {"host", Kind::TextOrNull},
        {"version", Kind::Text},
        {"port_by_id", Kind::TextOrNull},
        {"usb_serial", Kind::TextOrNull},
        {"force", Kind::Flag},
        {"record_id", Kind::TextOrNull},
        {"run_id", Kind::TextOrNull},
        {"station", Kind::TextOrNull},
        {"operator", Kind::TextOrNull},
        {"lot", Kind::TextOrNull},
        {"unit_serial", Kind::TextOrNull},
        {"rework", Kind::Flag},
        {"release", Kind::TextOrNull},
    };
    return kinds;
}

// A whole number a signed 64-bit integer holds, as the web view's reader takes.
bool SignedInteger(const json& value) {
    // The parser stores a number without a minus sign as unsigned, so the upper bound is checked
    // first: 9223372036854775808 is one too many and is refused. A number written as 1.0 is a
    // floating one and fails the check below.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
    return value.is_number_integer();
}

// The fields the record keeps in an int: within its range.
bool FitsInt(const json& o) {
    // Has to run after Fits has passed the fields, since it takes each value for a whole number or
    // null. Without it the later casts to int would change a value such as 3000000000 instead of
    // refusing it.
    for (const char* name : {"kept_lines", "exit_status", "failed_line", "unit"}) {
        // Indexing a const JSON object by an absent name is undefined, so contains is asked first.
        if (!o.contains(name) || o[name].is_null()) continue;
        const std::int64_t n = o[name].is_number_unsigned()
                                   ? static_cast<std::int64_t>(o[name].get<std::uint64_t>())
                                   : o[name].get<std::int64_t>();
        if (n < INT_MIN || n > INT_MAX) return false;
    }
    return true;
}

bool Fits(const json& value, Kind kind) {
    switch (kind) {
        case Kind::Time: {
            std::int64_t ms = 0;
            // Parsing alone could accept other spellings of a time. Writing the parsed value back
            // and comparing lets through only the form IsoUtc writes, so a record's times come out
            // again as they were in the log.
            return value.is_string() && codec::ParseIsoUtc(value.get<std::string>(), ms) &&
                   codec::IsoUtc(ms) == value.get<std::string>();
        }
        case Kind::Text:
            return value.is_string();
        case Kind::TextOrNull:
            return value.is_string() || value.is_null();
        case Kind::Count:
            // The full unsigned 64-bit range is taken here, wider than Integer allows.
            return value.is_number_unsigned() ||
                   (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        case Kind::Integer:
            return SignedInteger(value);
        case Kind::IntegerOrNull:
            return value.is_null() || SignedInteger(value);
        case Kind::Flag:
            return value.is_boolean();
    }
    return false;
}

// Lower-case hex digits only, an even number: a name's bytes.
std::optional<std::string> FromHex(const std::string& hex) {
    // An odd length would leave half a byte at the end and let the inner loop read beyond the last
    // pair.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = hex[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            // The first digit of a pair is the high one: "4a" gives 4, then 4 * 16 + 10 = 74, the
            // byte of J.
            value = value * 16 + digit;
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The 8 hex digits of a CRC-32 as the log writes them.
std::optional<std::uint32_t> Crc32Of(const std::string& text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t crc = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        // Eight digits of 4 bits fill the 32 bits exactly, so no digit is shifted out.
        crc = crc << 4 | static_cast<std::uint32_t>(digit);
    }
    // The loop takes both letter cases. Comparing with the text Crc32Text would write then refuses
    // a spelling the log does not use.
    if (codec::Crc32Text(crc) != text) return std::nullopt;
    return crc;
}

}  // namespace

// The checks come before the reading, and their order matters: size, syntax, object, doubled
// names, known names and kinds, int ranges, needed fields. The code after them relies on these and
// converts without asking again. The name bytes and the CRC are checked while the record is being
// filled, so on false the record may be half filled and is not to be used.
bool RecordOfLogLine(const std::string& line, DownloadRecord& r, std::string& why) {
    r = DownloadRecord();
    // Checked before parsing, so an overlong line costs no parse.
    if (line.size() > kMaxImportedLine) {
        why = "longer than " + std::to_string(kMaxImportedLine) + " bytes";
        return false;
    }
    // A name twice is refused, as the web view's reader refuses it: the
    // parser would keep the last.
    std::set<std::string> names;
    std::string twice;
    json o;
    try {
        // Depth 1 is the outermost object's own keys. Returning true keeps what was parsed; the
        // callback only watches. Deeper keys need no check, because no kind accepts a nested
        // object or array.
        o = json::parse(line, [&](int depth, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::key && depth == 1 &&
                !names.insert(parsed.get<std::string>()).second && twice.empty())
                twice = parsed.get<std::string>();
            return true;
        });
    } catch (const json::exception&) {
        why = "no JSON";
        return false;
    }
    if (!o.is_object()) {
        why = "no JSON object";
        return false;
    }
    if (!twice.empty()) {
        why = "the field '" + Printable(twice) + "' is given twice";
        return false;
    }
    for (const auto& [name, value] : o.items()) {
        const auto kind = Kinds().find(name);
        if (kind == Kinds().end()) {
            // An unknown name comes from the log and is made printable first. The message below
            // can show its name as it is, since it was found among the fixed ones.
            why = "no field of the log: '" + Printable(name) + "'";
            return false;
        }
        if (!Fits(value, kind->second)) {
            why = "the field '" + name + "' holds no value of its kind";
            return false;
        }
    }
    if (!FitsInt(o)) {
        why = "a number out of the range of its field";
        return false;
    }
    for (const char* needed : {"start", "end", "port", "result"})
        if (!o.contains(needed)) {
            why = std::string("no field '") + needed + "'";
            return false;
        }
    // A field that is absent and one that is null both become "", so the record does not tell them
    // apart.
    const auto text = [&o](const char* name) {
        return o.contains(name) && o[name].is_string() ? o[name].get<std::string>() : std::string();
    };
    const auto number = [&o](const char* name) -> std::optional<std::int64_t> {
        if (!o.contains(name) || o[name].is_null()) return std::nullopt;
        // The value goes through a signed integer even for byte counts above its range. The cast
        // back to unsigned at the assignment restores the same number.
        if (o[name].is_number_unsigned())
            return static_cast<std::int64_t>(o[name].get<std::uint64_t>());
        return o[name].get<std::int64_t>();
    };
    const auto flag = [&o](const char* name) { return o.contains(name) && o[name].get<bool>(); };
    // The results can be ignored: both fields are present, and Fits has already parsed them.
    codec::ParseIsoUtc(text("start"), r.startUtcMs);
    codec::ParseIsoUtc(text("end"), r.endUtcMs);
    r.port = text("port");
    r.file = text("file");
    if (const std::string hex = text("file_name_hex"); !hex.empty()) {
        const std::optional<std::string> bytes = FromHex(hex);
        // "file" holds the name as LoggedName shows it, which may differ from the real bytes. The
        // hex has to lead back to that same text, or the line contradicts itself; if it does, the
        // record keeps the real bytes. An empty or absent hex leaves the name as "file" gave it.
        if (!bytes || LoggedName(*bytes) != r.file) {
            why = "'file_name_hex' is not the bytes of 'file'";
            return false;
        }
        r.file = *bytes;
    }
    r.fileBytes = static_cast<std::uint64_t>(number("file_bytes").value_or(0));
    r.fileSha256 = text("file_sha256");
    r.keptLines = static_cast<int>(number("kept_lines").value_or(0));
    r.bytesWritten = static_cast<std::uint64_t>(number("bytes_written").value_or(0));
    if (const std::string crc = text("image_crc32"); !crc.empty()) {
        r.imageCrc32 = Crc32Of(crc);
        if (!r.imageCrc32) {
            why = "'image_crc32' is no CRC-32 of 8 hex digits";
            return false;
        }
    }
    r.durationMs = number("duration_ms").value_or(0);
    r.result = text("result");
    r.exitStatus = static_cast<int>(number("exit_status").value_or(0));
    // Set only when the field is there, so the optional keeps "no line failed" apart from a
    // number.
    if (const auto failed = number("failed_line")) r.failedLine = static_cast<int>(*failed);
    r.reason = text("reason");
    if (const auto unit = number("unit")) r.unit = static_cast<int>(*unit);
    r.host = text("host");
    r.version = text("version");
    r.portById = text("port_by_id");
    r.usbSerial = text("usb_serial");
    r.force = flag("force");
    r.recordId = text("record_id");
    r.runId = text("run_id");
    r.station = text("station");
    r.operatorName = text("operator");
    r.lot = text("lot");
    r.unitSerial = text("unit_serial");
    r.rework = flag("rework");
    r.release = text("release");
    // Comes last, because the id is made from the fields filled above. An absent, null or empty id
    // is replaced; one given in the log is kept.
    if (r.recordId.empty()) r.recordId = DerivedRecordId(r);
    return true;
}

#else

bool RecordOfLogLine(const std::string&, DownloadRecord& record, std::string& why) {
    record = DownloadRecord();
    why = "this program reads no JSON";
    return false;
}

#endif

namespace {

std::string Counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Appends to the text, which the caller passes in empty. On false the reason is in why, a known
// cause being preferred to the system's own text.
bool ReadWhole(fw::IFileApi& files, const std::string& path, std::string& text, std::string& why) {
    // The files are opened by their whole paths; a relative one is from here.
    CString whole = path, here;
    // If the current directory cannot be had, the path is tried as it was given.
    if (!path.empty() && path[0] != '/' && files.GetCurrentDirectory(here))
        whole = here + fw::kPathSeparator + path;
    std::unique_ptr<fw::IReadFile> file = files.OpenForRead(whole);
    if (!file) {
        const fw::FileFailure failure = files.LastFailure();
        why = failure.cause == fw::FileFailure::Cause::Missing  ? "no such file"
              : failure.cause == fw::FileFailure::Cause::Denied ? "permission denied"
              : !failure.text.empty()                           ? Printable(failure.text)
                                                                : "it cannot be read";
        return false;
    }
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t n = file->Read(buffer, sizeof buffer);
        if (n == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), n);
    }
    return true;
}

// Refused lines are reported and skipped without changing the exit status; an unreadable log or a
// failed batch ends the import with kExitUsage. Batches added before a failure stay, and the
// message counts them.
int Import(Platform& platform, RecordDatabase& db, const std::string& path) {
    std::string text, why;
    if (platform.files == nullptr || !ReadWhole(*platform.files, path, text, why)) {
        platform.err(ProgramLine("cannot read the log '" + Printable(path) + "': " + why));
        return kExitUsage;
    }
    std::size_t read = 0, added = 0, refused = 0;
    std::vector<DownloadRecord> batch;
    // Adds the waiting records and empties the batch. An empty batch succeeds without touching the
    // database. On failure the batch is left uncounted, so the total covers completed batches
    // only.
    const auto send = [&]() {
        std::size_t n = 0;
        if (!batch.empty() && !db.Add(batch, n, why)) return false;
        added += n;
        batch.clear();
        return true;
    };
    std::size_t number = 0;
    bool failed = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line break at the very end starts no further line, but a blank line in between counts
        // as a line and is refused as no JSON. Line numbers start at 1 and include refused lines.
        start = end == std::string::npos ? text.size() : end + 1;
        ++number;
        DownloadRecord record;
        if (!RecordOfLogLine(line, record, why)) {
            ++refused;
            platform.err(ProgramLine(Printable(path) + ": line " + std::to_string(number) +
                                     " refused: " + why));
            continue;
        }
        ++read;
        batch.push_back(std::move(record));
        if (batch.size() >= kImportBatch && !send()) {
            failed = true;
            break;
        }
    }
    // Sends what is left below a full batch: 1200 good lines go as 500, 500 and 200. After a
    // failure in the loop the short circuit keeps the same batch from being sent again.
    if (failed || !send()) {
        platform.err(ProgramLine("cannot add the records of '" + Printable(path) +
                                 "': " + Printable(why) + "; " +
                                 Counted(added, "record", "records") + " added before"));
        return kExitUsage;
    }
    platform.out(ProgramLine(
        Printable(path) + ": " + Counted(read, "record", "records") + " read, " +
        std::to_string(added) + " added, " + std::to_string(read - added) + " there already" +
        (refused ? ", " + Counted(refused, "line", "lines") + " refused" : std::string())));
    return kExitCompleted;
}

// Sends the records waiting in the spool, for a limited time. What was sent is worked out from the
// number waiting before and after.
int Flush(Platform& platform, const DbUrl& url, const std::string& spool) {
    std::string why;
    std::unique_ptr<Recorder> recorder = platform.openRecorder(url, spool, nullptr, why);
    if (!recorder) {
        platform.err(ProgramLine("cannot open the spool of " + Printable(url.shown) + ": " +
                                 Printable(why)));
        return kExitUsage;
    }
    const std::size_t before = recorder->Waiting();
    const bool emptied = recorder->Flush(kFlushLimitMs, why);
    const std::size_t after = recorder->Waiting();
    // The counts are unsigned, so a spool that grew meanwhile gives 0 rather than a huge number:
    // 12 before and 5 after is 7 sent, 5 before and 8 after is 0.
    const std::size_t sent = before > after ? before - after : 0;
    if (!emptied) {
        platform.err(ProgramLine(Counted(sent, "record", "records") + " sent to " +
                                 Printable(url.shown) + "; " + std::to_string(after) +
                                 " still in the spool: " + Printable(why)));
        return kExitUsage;
    }
    platform.out(ProgramLine(Counted(sent, "record", "records") + " sent to " +
                             Printable(url.shown) + "; the spool is empty"));
    return kExitCompleted;
}

}  // namespace

// Help is answered first and so works without a database. Flush comes before the database is
// opened, since it goes through the recorder and its spool. Import takes precedence over the query
// filters, which it does not use.
int RunRecords(const std::vector<std::string>& args, Platform& platform) {
    const RecordsParseResult parsed = ParseRecordsOptions(args);
    if (!parsed.ok) {
        platform.err(ProgramLine(Printable(parsed.error)) + "Try '" + kProgram +
                     " records --help' for more.\n");
        return kExitUsage;
    }
    const RecordsOptions& o = parsed.options;
    if (o.help) {
        platform.out(RecordsHelpText());
        return kExitCompleted;
    }
    if (!platform.openRecordDatabase || !platform.openRecorder) {
        platform.err(ProgramLine(NoRecordDatabase("records")));
        return kExitUsage;
    }
    DbUrl url;
    std::string why;
    if (!ParseDbUrl(o.db, url, why)) {
        platform.err(ProgramLine("--db: " + Printable(why)));
        return kExitUsage;
    }
    if (o.flush) return Flush(platform, url, o.spool);
    std::unique_ptr<RecordDatabase> db = platform.openRecordDatabase(url, why);
    if (!db) {
        platform.err(ProgramLine("cannot open the records database " + Printable(url.shown) + ": " +
                                 Printable(why)));
        return kExitUsage;
    }
    if (!o.import.empty()) return Import(platform, *db, o.import);
    RecordFilter filter;
    filter.unitSerial = o.unit;
    filter.sha256Prefix = o.sha256;
    filter.release = o.release;
    filter.station = o.station;
    filter.lot = o.lot;
    filter.result = o.result;
    filter.sinceUtcMs = o.sinceUtcMs;
    filter.untilUtcMs = o.untilUtcMs;
    std::vector<DownloadRecord> records;
    if (!db->Find(filter, records, why)) {
        platform.err(ProgramLine("cannot read the records database " + Printable(url.shown) + ": " +
                                 Printable(why)));
        return kExitUsage;
    }
    // Auto means a table for a person at a terminal and JSON Lines for a pipe or a file.
    RecordsFormat format = o.format;
    if (format == RecordsFormat::Auto)
        format = platform.outputIsTerminal ? RecordsFormat::Table : RecordsFormat::Json;
    // With no match the table prints not even its heading, and the notice goes to standard error.
    // CSV still prints its header line and JSON prints nothing. Finding nothing is no failure: the
    // status stays kExitCompleted.
    if (format == RecordsFormat::Table)
        platform.out(records.empty() ? std::string() : RecordsTable(records));
    else if (format == RecordsFormat::Csv)
        platform.out(RecordsCsv(records));
    else
        platform.out(RecordsJson(records));
    if (records.empty() && format == RecordsFormat::Table)
        platform.err(ProgramLine("no record matches"));
    // Asked after the output, so that records lost on their way to standard output end in a
    // failure status.
    if (!OutputKept(platform, true, why)) {
        platform.err(ProgramLine("cannot write standard output: " + Printable(why)));
        return kExitUsage;
    }
    return kExitCompleted;
}

}  // namespace cli
