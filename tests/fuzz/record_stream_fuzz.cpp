// Fuzz entry for the virtual display's record-stream decoder and the checks
// it drives: any bytes, as the virtual driver's stream, cut into reads of
// sizes the input picks. The frames must not depend on how the stream was
// cut, a broken stream must stay broken, and whatever the frames do to the
// display, its verdict must hold together: clean only for a complete
// download without a violation, and every other verdict naming one.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/checker.h"
#include "sim/record_stream.h"
#include "sim/report.h"
#include "sim/vkpdx/vkpdx_record.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool SameFrame(const vksim::RecordFrame& a, const vksim::RecordFrame& b) {
    return a.type == b.type && a.timeUs == b.timeUs && a.seq == b.seq && a.payload == b.payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the cut: reads of 1 to 64 bytes, sizes cycling
    // through the next bytes of the input.
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    ++data;
    --size;

    vksim::RecordStream whole;
    std::vector<vksim::RecordFrame> all;
    const bool wholeOk = whole.Feed(data, size, all);
    FUZZ_CHECK(wholeOk == !whole.Broken());
    FUZZ_CHECK(whole.Broken() == !whole.Error().empty());

    vksim::RecordStream pieces;
    std::vector<vksim::RecordFrame> cut;
    vksim::CheckerSettings settings;
    settings.showsDtr = true;
    vksim::Checker checker(settings);
    std::size_t at = 0;
    std::size_t turn = 0;
    while (at < size) {
        const std::size_t n = std::min(size - at, 1 + (step + data[turn++ % size]) % 64);
        std::vector<vksim::RecordFrame> frames;
        const bool ok = pieces.Feed(data + at, n, frames);
        at += n;
        for (const vksim::RecordFrame& f : frames) {
            FUZZ_CHECK(f.payload.size() <= (1u << 20));
            vksim::ApplyFrame(f, checker);
            cut.push_back(f);
        }
        if (!ok) {
            // Broken for good: more bytes decode nothing.
            std::vector<vksim::RecordFrame> more;
            FUZZ_CHECK(!pieces.Feed(data, size, more) && more.empty());
            break;
        }
    }
    FUZZ_CHECK(pieces.Broken() == whole.Broken());
    FUZZ_CHECK(cut.size() == all.size());
    for (std::size_t i = 0; i < cut.size(); ++i) FUZZ_CHECK(SameFrame(cut[i], all[i]));
    if (!whole.Broken()) {
        // What is left over is less than one frame: its header, or part of one.
        FUZZ_CHECK(whole.Pending() == pieces.Pending());
        std::size_t consumed = 0;
        for (const vksim::RecordFrame& f : all) {
            consumed += sizeof(vkpdx_record_header) + f.payload.size();
        }
        FUZZ_CHECK(consumed + whole.Pending() == size);
    }

    checker.Finish("end of the stream");
    const std::string verdict = vksim::Verdict(checker);
    const vksim::Summary& s = checker.summary();
    FUZZ_CHECK(checker.Clean() == (verdict == "clean"));
    FUZZ_CHECK(verdict == "clean" || !s.violations.empty());
    FUZZ_CHECK(verdict != "clean" || checker.phase() == vksim::Phase::Done);
    FUZZ_CHECK(s.writes >= s.writeCycles);
    FUZZ_CHECK(s.unconfirmed.empty());  // the driver's stamps are exact
    const vksim::ReportContext context{"record", "end of the stream", 1'000'000, 1'000, "", 0};
    const std::string json = vksim::ReportJson(checker, context);
    FUZZ_CHECK(json.find("\"verdict\": \"" + verdict + "\"") != std::string::npos);
    FUZZ_CHECK(!vksim::HumanSummary(checker, context).empty());
    return 0;
}
