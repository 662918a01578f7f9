/*
 * Reads single Intel HEX lines into records, and keeps the bytes written to flash in a map sorted
 * by address, which it can sum up as a CRC-32 or write out as Intel HEX again. ParseRecord keeps
 * nothing from line to line, so the caller must apply address records itself and give
 * FlashImage::Write full addresses. The checksum and the export both walk the map in ascending
 * order, which is how they find gaps.
 */
#include "sim/intel_hex.h"

#include <array>
#include <cstdio>

#include "codec/crc32.h"
#include "codec/hex.h"

namespace vksim {
namespace {

// The count must fit the two digits it is printed in. With a count of 0, data is not read and may
// be null: address 0 and type 1 then give ":00000001FF".
std::string FormatRecord(std::uint16_t address, std::uint8_t type, const std::uint8_t* data,
                         std::size_t count) {
    std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(count),
                  static_cast<unsigned>(address), static_cast<unsigned>(type));
    std::string line = head;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(data[i]));
        line += pair;
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    char tail[8];
    // The mask matters when the sum is 0: 0x100 - 0 would otherwise print three digits, "100",
    // instead of "00".
    std::snprintf(tail, sizeof tail, "%02X\n", static_cast<unsigned>((0x100 - sum) & 0xFF));
    return line + tail;
}

}  // namespace

const char* DescribeParseError(ParseError error) {
    switch (error) {
        case ParseError::None:
            return "no error";
        case ParseError::NoRecordMark:
            return "the line does not begin with ':'";
        case ParseError::NotHex:
            return "a character that is not a hexadecimal digit";
        case ParseError::OddLength:
            return "an odd number of hexadecimal digits";
        case ParseError::TooShort:
            return "shorter than a record";
        case ParseError::LengthMismatch:
            return "the byte count does not match the data";
        case ParseError::BadChecksum:
            return "bad checksum";
        case ParseError::UnknownType:
            return "unknown record type";
        // Also stands for a start address record of the wrong length.
        case ParseError::BadAddressRecord:
            return "malformed address or end-of-file record";
    }
    return "?";
}

// The record stays empty until the length has proved right; the later errors return it filled in.
// An unknown type is reported ahead of a bad checksum, and a bad checksum ahead of a wrong shape.
ParseError ParseRecord(std::string_view text, HexRecord& record) {
    record = HexRecord{};
    if (text.empty() || text[0] != ':') return ParseError::NoRecordMark;
    const std::string_view digits = text.substr(1);
    // Must come before the loop, which reads the digits in pairs and would run past the end on an
    // odd count.
    if (digits.size() % 2 != 0) return ParseError::OddLength;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = codec::HexValue(digits[i]);
        const int lo = codec::HexValue(digits[i + 1]);
        if (hi < 0 || lo < 0) return ParseError::NotHex;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (bytes.size() < 5) return ParseError::TooShort;
    // The 5 are the count, two address bytes, the type and the checksum. ":0100000041BE" has 6
    // bytes, 5 + 1, so it passes.
    if (bytes.size() != 5u + bytes[0]) return ParseError::LengthMismatch;
    record.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    std::uint8_t sum = 0;
    // The checksum byte is summed too, so a sound record comes to 0 modulo 256: 01 + 41 + BE is
    // 0x100.
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (record.type > 5) return ParseError::UnknownType;
    const std::size_t n = record.data.size();
    const bool shapeOk = record.type == 0 || (record.type == 1 && n == 0) ||
                         ((record.type == 2 || record.type == 4) && n == 2) ||
                         ((record.type == 3 || record.type == 5) && n == 4);
    if (sum != 0) return ParseError::BadChecksum;
    if (!shapeOk) return ParseError::BadAddressRecord;
    return ParseError::None;
}

namespace {

// What a run of bytes does to the register: x -> M x + c over GF(2), the
// matrix M as the images of the 32 bits.
struct CrcMap {
    std::array<std::uint32_t, 32> column{};
    std::uint32_t constant = 0;

    // XORs the columns of the bits set in x: 5 gives column[0] ^ column[2].
    std::uint32_t Linear(std::uint32_t x) const {
        std::uint32_t out = 0;
        for (int bit = 0; x != 0; ++bit, x >>= 1) {
            if (x & 1) out ^= column[bit];
        }
        return out;
    }
    std::uint32_t operator()(std::uint32_t x) const { return Linear(x) ^ constant; }
    // This map after `first`.
    CrcMap After(const CrcMap& first) const {
        CrcMap m;
        for (int bit = 0; bit < 32; ++bit) m.column[bit] = Linear(first.column[bit]);
        // Only the constant goes through the whole map; the columns take the linear part alone.
        // Second(first(x)) is M2 M1 x + (M2 c1 + c2), so adding c2 to the columns as well would
        // spoil them.
        m.constant = (*this)(first.constant);
        return m;
    }
};

// The register after `count` bytes of `value`, in about 64 compositions
// however long the run: a gap of gigabytes in a sparse image costs nothing.
std::uint32_t CrcRun(std::uint32_t crc, std::uint8_t value, std::uint64_t count) {
    CrcMap step;
    // Feeding 0 bytes isolates the matrix, and a zero register isolates the constant. This needs
    // Crc32Step to be linear in register and byte together, as the CRC-32 step without its start
    // and final XOR is.
    for (int bit = 0; bit < 32; ++bit) step.column[bit] = codec::Crc32Step(1u << bit, 0);
    step.constant = codec::Crc32Step(0, value);
    CrcMap power = step;
    CrcMap result;  // the identity
    for (int bit = 0; bit < 32; ++bit) result.column[bit] = 1u << bit;
    // Walks the bits of count while power doubles its run: a count of 5, binary 101, applies the
    // maps for 1 and 4 bytes. A count of 0 leaves the register unchanged.
    for (; count != 0; count >>= 1) {
        if (count & 1) result = power.After(result);
        power = power.After(power);
    }
    return result(crc);
}

}  // namespace

void FlashImage::Write(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A byte written twice keeps its last value, and the cast makes addresses past 0xFFFFFFFF
        // go on from 0.
        m_bytes[static_cast<std::uint32_t>(address + i)] = data[i];
    }
}

// An empty image gives 0, as does one that starts at address 0; Empty tells them apart.
std::uint32_t FlashImage::Low() const {
    return m_bytes.empty() ? 0 : m_bytes.begin()->first;
}

std::uint32_t FlashImage::High() const {
    return m_bytes.empty() ? 0 : m_bytes.rbegin()->first;
}

std::uint32_t FlashImage::SpanCrc32() const {
    // The span may cover gigabytes of which a few bytes were written: the
    // erased gaps between them go in as runs, never as memory.
    std::uint32_t crc = codec::kCrc32Start;
    // Held in 64 bits, so that the address after 0xFFFFFFFF does not wrap to 0. Starting at Low
    // keeps the space below the first byte out of the sum.
    std::uint64_t next = m_bytes.empty() ? 0 : Low();
    for (const auto& [address, value] : m_bytes) {
        // With bytes at 0x10 and 0x14, next is 0x11 and the gap is 3 bytes.
        if (address > next) crc = CrcRun(crc, 0xFF, address - next);
        crc = codec::Crc32Step(crc, value);
        next = std::uint64_t{address} + 1;
    }
    return codec::Crc32Final(crc);
}

std::string FlashImage::ToIntelHex() const {
    std::string out;
    std::uint32_t upper = 0;
    auto it = m_bytes.begin();
    while (it != m_bytes.end()) {
        const std::uint32_t start = it->first;
        // A reader starts with an upper half of 0, so an image below 64 KiB needs no address
        // record. For 0x08001000 the line is ":020000040800F2".
        if ((start >> 16) != upper) {
            upper = start >> 16;
            const std::uint8_t ela[2] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper & 0xFF)};
            out += FormatRecord(0, 4, ela, 2);
        }
        // A record holds consecutive bytes of one 16-byte row and one 64 KiB segment.
        std::uint8_t chunk[16];
        std::size_t n = 0;
        std::uint32_t next = start;
        // The n == 0 case lets a record begin on a row boundary, and ensures that each pass takes
        // at least one byte. A run from 0x1008 gives 8 bytes up to 0x100F, then a new record at
        // 0x1010.
        while (it != m_bytes.end() && it->first == next && n < 16 && (next >> 16) == upper &&
               (n == 0 || next % 16 != 0)) {
            chunk[n++] = it->second;
            ++next;
            ++it;
        }
        out += FormatRecord(static_cast<std::uint16_t>(start & 0xFFFF), 0, chunk, n);
    }
    out += FormatRecord(0, 1, nullptr, 0);
    return out;
}

}  // namespace vksim
