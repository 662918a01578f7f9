#include "cmdset/flash_image.h"

#include <map>
#include <vector>

#include "cmdset/records.h"
#include "codec/crc32.h"

FlashImageFigures FlashImageOf(std::span<const CString> lines) {
    std::map<std::uint32_t, std::uint8_t> image;
    std::uint32_t base = 0;
    for (const CString& line : lines) {
        CString text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Record record;
        if (ParseRecord(text, record) != RecordFault::None) continue;
        if (record.type == RECORD_END_OF_FILE) break;
        const auto high16 = static_cast<std::uint32_t>(
            record.data.size() == 2 ? record.data[0] << 8 | record.data[1] : 0);
        if (record.type == RECORD_EXTENDED_SEGMENT_ADDRESS) base = high16 << 4;
        if (record.type == RECORD_EXTENDED_LINEAR_ADDRESS) base = high16 << 16;
        if (record.type != RECORD_DATA) continue;
        const std::uint32_t start = base + static_cast<std::uint32_t>(record.address);
        for (std::size_t i = 0; i < record.data.size(); ++i)
            image[static_cast<std::uint32_t>(start + i)] = record.data[i];
    }

    FlashImageFigures figures;
    figures.bytes = image.size();
    if (image.empty()) return figures;
    figures.low = image.begin()->first;
    figures.high = image.rbegin()->first;
    std::vector<std::uint8_t> span(static_cast<std::size_t>(figures.high - figures.low) + 1, 0xFF);
    for (const auto& [address, value] : image) span[address - figures.low] = value;
    figures.crc32 = codec::Crc32(span.data(), span.size());
    return figures;
}
