#include "codec/crc32.h"

#include <array>

#include "codec/hex.h"

namespace codec {

namespace {

const std::array<std::uint32_t, 256>& Table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) {
    return Table()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = kCrc32Start;
    for (std::size_t i = 0; i < size; ++i) crc = Crc32Step(crc, data[i]);
    return Crc32Final(crc);
}

std::string Crc32Text(std::uint32_t crc) {
    return UpperHex(crc, 8);
}

}  // namespace codec
