// Fuzz entry for the web view's log seeding: any bytes as the log's tail.
// A line is taken only as a flat record of the log's own shape, within the
// bound; written out again it reads as the same record; the view keeps the
// records taken, in order, and its status and units answers are JSON that
// reads back. The input's first byte may also put in a record the program
// itself writes (its fields from the input's bytes): that one is always taken.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/report/download_log.h"
#include "cli/web/station_view.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using nlohmann::json;

constexpr std::int64_t kStart = 1797349237000;  // 2026-12-15T15:40:37Z

// Reads numbers and texts off the input, then nothing.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t Number(std::size_t n) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n && size > 0; ++i, ++data, --size) value = value << 8 | *data;
        return value;
    }
    std::string Text() {
        const std::size_t n = std::min<std::size_t>(size, Number(1) % 48);
        std::string text(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return text;
    }
};

cli::DownloadRecord OwnRecord(Bytes& in) {
    cli::DownloadRecord r;
    // A clock of this world: 1970 to the year 9999.
    r.startUtcMs = static_cast<std::int64_t>(in.Number(6) % 253402300799000ULL);
    r.durationMs = static_cast<std::int64_t>(in.Number(4));
    r.endUtcMs = std::min<std::int64_t>(r.startUtcMs + r.durationMs, 253402300799000LL);
    r.port = in.Text();
    r.file = in.Text();
    r.fileBytes = in.Number(8);
    r.fileSha256 = in.Text();
    r.keptLines = static_cast<int>(in.Number(4));
    r.bytesWritten = in.Number(8);
    if (in.Number(1) & 1) r.imageCrc32 = static_cast<std::uint32_t>(in.Number(4));
    r.result = in.Text();
    r.exitStatus = static_cast<int>(in.Number(4));
    if (in.Number(1) & 1) r.failedLine = static_cast<int>(in.Number(4));
    r.reason = in.Text();
    if (in.Number(1) & 1) r.unit = static_cast<int>(in.Number(4));
    r.host = in.Text();
    r.version = in.Text();
    r.portById = in.Text();
    r.usbSerial = in.Text();
    r.force = in.Number(1) & 1;
    return r;
}

void CheckRecord(const json& record) {
    FUZZ_CHECK(record.is_object());
    for (const char* needed : {"start", "end", "port", "result"}) {
        FUZZ_CHECK(record.contains(needed));
        FUZZ_CHECK(record[needed].is_string());
    }
    for (const auto& [name, value] : record.items()) FUZZ_CHECK(value.is_primitive());
    // Written out, it is a record again, and the same one.
    json again;
    FUZZ_CHECK(cli::ReadLogRecord(cli::Dump(record), again));
    FUZZ_CHECK(again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string own;
    if (mode & 1) {
        // The program's own record, after the input's lines.
        Bytes in{data + 1, size - 1};
        own = cli::JsonLine(OwnRecord(in));
        json record;
        FUZZ_CHECK(own.size() - 1 > cli::kMaxLogLine ||
                   cli::ReadLogRecord(own.substr(0, own.size() - 1), record));
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += own;
    }

    // Line by line as the view reads them.
    std::vector<json> taken;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(start, stop - start);
        start = stop + 1;
        json record;
        if (!cli::ReadLogRecord(line, record)) {
            FUZZ_CHECK(record.is_null());
            continue;
        }
        FUZZ_CHECK(line.size() <= cli::kMaxLogLine);
        CheckRecord(record);
        taken.push_back(std::move(record));
    }

    cli::StationView view({"DEMO", "DEMO_V1.C1F", std::string(64, 'b'), 323}, kStart);
    view.SeedLog(text);
    const std::size_t kept = std::min(taken.size(), cli::StationView::kKeptUnits);
    FUZZ_CHECK(view.Units().size() == kept);
    std::uint64_t seq = taken.size() - kept;
    for (std::size_t i = 0; i < kept; ++i) {
        json unit = view.Units()[i];
        FUZZ_CHECK(unit["seq"] == ++seq);
        unit.erase("seq");
        FUZZ_CHECK(unit == taken[taken.size() - kept + i]);
    }
    if (!own.empty() && own.size() - 1 <= cli::kMaxLogLine) {
        FUZZ_CHECK(kept > 0);
        json last = view.Units().back();
        last.erase("seq");
        FUZZ_CHECK(last == json::parse(own));
    }

    const json status = json::parse(cli::Dump(view.StatusJson(kStart)));
    FUZZ_CHECK(status["units"].size() == std::min(kept, cli::StationView::kShownUnits));
    // Since a time: only records that ended after it, each once.
    cli::UnitsQuery query;
    FUZZ_CHECK(cli::ParseSince("2026-12-15T15:40:37Z", query));
    const json units = json::parse(cli::Dump(view.UnitsJson(query)));
    FUZZ_CHECK(units["units"].size() <= kept);
    for (const json& unit : units["units"])
        FUZZ_CHECK(unit["end"].get<std::string>() > "2026-12-15T15:40:37.000Z");
    return 0;
}
