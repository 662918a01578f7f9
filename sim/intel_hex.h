#pragma once
// Intel HEX records as the display's loader reads them, and the flash image
// they build.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vksim {

enum class RecordType : std::uint8_t {
    Data = 0,
    EndOfFile = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

struct HexRecord {
    std::uint16_t address = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
};

enum class ParseError {
    None,
    NoRecordMark,
    NotHex,
    OddLength,
    TooShort,
    LengthMismatch,
    BadChecksum,
    UnknownType,
    BadAddressRecord,
};

// Why a record was refused, in words for the report.
const char* DescribeParseError(ParseError error);

// Parses one record without its line end. The checksum is verified; a record
// with a bad checksum is still returned so that its fields can be reported.
ParseError ParseRecord(std::string_view text, HexRecord& record);

// The flash as the display rebuilds it: every byte written, at its full
// 32-bit address.
class FlashImage {
public:
    void Write(std::uint32_t address, const std::vector<std::uint8_t>& data);
    std::size_t Size() const { return m_bytes.size(); }
    bool Empty() const { return m_bytes.empty(); }
    std::uint32_t Low() const;
    std::uint32_t High() const;  // last written address
    // CRC-32 over the span from the lowest to the highest written address,
    // unwritten bytes counted as erased flash (0xFF).
    std::uint32_t SpanCrc32() const;
    // The image as Intel HEX: data records of up to 16 bytes over each run of
    // written bytes, extended linear address records where the upper half of
    // the address changes, and the end-of-file record; LF line ends.
    std::string ToIntelHex() const;

private:
    std::map<std::uint32_t, std::uint8_t> m_bytes;
};

}  // namespace vksim
