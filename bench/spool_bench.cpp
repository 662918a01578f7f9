// Many stations' recorders writing into one PostgreSQL server at once, each
// keeping its records as fast as it can: each record goes into its
// recorder's own spool and out to the server by its sender, as at a station.
// A record's end is the moment it was kept, so that the server's own stamp
// of its row (records_db.py's trigger) less its end is the time it waited in
// the spool and took to go out.
//
//   spool_bench URL SPOOL_FOLDER WRITERS RECORDS_EACH
//
// Prints one line: "kept K records in S s; all in the server after T s".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/records/db_url.h"
#include "cli/records/record_database.h"

namespace {

std::int64_t NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Hex(std::uint64_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

// A version-4 UUID's form, unique across the writers and runs of the bench.
std::string Uuid(std::mt19937_64& random) {
    const std::uint64_t a = random(), b = random();
    return Hex(a >> 32, 8) + "-" + Hex(a >> 16, 4) + "-4" + Hex(a, 3) + "-" +
           Hex(8 | (b >> 62), 1) + Hex(b >> 48, 3) + "-" + Hex(b, 12);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: spool_bench URL SPOOL_FOLDER WRITERS RECORDS_EACH\n");
        return 2;
    }
    cli::DbUrl url;
    std::string why;
    if (!cli::ParseDbUrl(argv[1], url, why)) {
        std::fprintf(stderr, "spool_bench: %s\n", why.c_str());
        return 2;
    }
    const std::string folder = argv[2];
    const int writers = std::atoi(argv[3]), each = std::atoi(argv[4]);
    if (writers < 1 || each < 1) return 2;

    std::atomic<int> failed{0};
    std::atomic<long> kept{0};
    std::vector<double> keptAt(static_cast<std::size_t>(writers)),
        sentAt(static_cast<std::size_t>(writers));
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            std::string reason;
            auto recorder = cli::OpenRecorder(
                url, folder + "/writer" + std::to_string(w) + ".spool", nullptr, reason);
            if (!recorder) {
                std::fprintf(stderr, "spool_bench: writer %d: %s\n", w, reason.c_str());
                ++failed;
                return;
            }
            std::mt19937_64 random(std::random_device{}() ^ (static_cast<std::uint64_t>(w) << 32));
            cli::DownloadRecord record;
            record.port = "/dev/ttyACM0";
            record.file = "BENCH_V1.C1F";
            record.fileBytes = 12000;
            record.fileSha256 = std::string(64, 'a');
            record.keptLines = 300;
            record.bytesWritten = 12000;
            record.imageCrc32 = 0x12345678u;
            record.durationMs = 13400;
            record.result = "completed";
            record.host = "bench";
            record.version = "bench";
            record.runId = Uuid(random);
            record.station = "bench-" + std::to_string(w);
            for (int i = 0; i < each; ++i) {
                record.recordId = Uuid(random);
                record.unit = i + 1;
                record.startUtcMs = record.endUtcMs = NowUtcMs();
                if (!recorder->Keep(record, reason)) {
                    std::fprintf(stderr, "spool_bench: writer %d: %s\n", w, reason.c_str());
                    ++failed;
                    return;
                }
                ++kept;
            }
            keptAt[static_cast<std::size_t>(w)] = seconds();
            if (!recorder->Flush(120000, reason)) {
                std::fprintf(stderr, "spool_bench: writer %d: %s\n", w, reason.c_str());
                ++failed;
            }
            sentAt[static_cast<std::size_t>(w)] = seconds();
        });
    }
    for (std::thread& thread : threads) thread.join();
    double keptS = 0, sentS = 0;
    for (int w = 0; w < writers; ++w) {
        keptS = std::max(keptS, keptAt[static_cast<std::size_t>(w)]);
        sentS = std::max(sentS, sentAt[static_cast<std::size_t>(w)]);
    }
    std::printf("kept %ld records in %.3f s; all in the server after %.3f s\n", kept.load(), keptS,
                sentS);
    return failed.load() == 0 ? 0 : 1;
}
