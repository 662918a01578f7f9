// Fuzz entry for the virtual display's Intel HEX reader and the flash image
// it builds: any text, one record a line. A record the reader takes must
// account for every digit and sum to zero; the image of the records taken,
// written out as Intel HEX and read back, must hold the same bytes at the
// same addresses with the same CRC.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sim/intel_hex.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using vksim::HexRecord;
using vksim::ParseError;

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Applies a record as the display does: data at base + address, the
// address records moving the base.
void Apply(const HexRecord& r, std::uint32_t& base, vksim::FlashImage& image,
           std::map<std::uint32_t, std::uint8_t>* mirror) {
    if (r.type == 0) {
        image.Write(base + r.address, r.data);
        if (mirror) {
            for (std::size_t i = 0; i < r.data.size(); ++i) {
                (*mirror)[static_cast<std::uint32_t>(base + r.address + i)] = r.data[i];
            }
        }
    }
    if (r.type == 2) base = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
    if (r.type == 4) base = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vksim::FlashImage image;
    std::map<std::uint32_t, std::uint8_t> mirror;
    std::uint32_t base = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        HexRecord record;
        const ParseError error = vksim::ParseRecord(line, record);
        if (error != ParseError::None && error != ParseError::BadChecksum) continue;
        // Every digit accounted for: mark, count, address, type, data, checksum.
        FUZZ_CHECK(line.size() == 11 + 2 * record.data.size());
        FUZZ_CHECK(record.type <= 5);
        unsigned sum = 0;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            FUZZ_CHECK(Nibble(line[i]) >= 0 && Nibble(line[i + 1]) >= 0);
            sum += static_cast<unsigned>(Nibble(line[i]) * 16 + Nibble(line[i + 1]));
        }
        FUZZ_CHECK(((sum & 0xFF) == 0) == (error == ParseError::None));
        if (error == ParseError::None) Apply(record, base, image, &mirror);
    }

    FUZZ_CHECK(image.Size() == mirror.size());
    if (!mirror.empty()) {
        FUZZ_CHECK(image.Low() == mirror.begin()->first);
        FUZZ_CHECK(image.High() == mirror.rbegin()->first);
    }
    // Written out and read back: the same bytes, every line a good record.
    const std::string hex = image.ToIntelHex();
    vksim::FlashImage back;
    std::uint32_t backBase = 0;
    std::size_t lines = 0;
    bool endSeen = false;
    for (std::size_t at = 0; at < hex.size();) {
        const std::size_t end = hex.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);
        HexRecord record;
        FUZZ_CHECK(vksim::ParseRecord(std::string_view(hex).substr(at, end - at), record) ==
                   ParseError::None);
        FUZZ_CHECK(!endSeen);
        endSeen = record.type == 1;
        FUZZ_CHECK(record.type == 0 || record.type == 1 || record.type == 4);
        FUZZ_CHECK(record.data.size() <= 16);
        Apply(record, backBase, back, nullptr);
        at = end + 1;
        ++lines;
    }
    FUZZ_CHECK(endSeen && lines >= 1);
    FUZZ_CHECK(back.Size() == image.Size());
    FUZZ_CHECK(back.SpanCrc32() == image.SpanCrc32());
    if (!image.Empty()) {
        FUZZ_CHECK(back.Low() == image.Low());
        FUZZ_CHECK(back.High() == image.High());
    }
    return 0;
}
