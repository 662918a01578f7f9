#include "cmdset/records.h"

#include "codec/hex.h"

namespace {

// The hex digit pairs after the colon of a record's text (its line end left
// off) as bytes; digits of either case read alike.
RecordFault DecodeRecordBytes(const CString& text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.empty() || text[0] != ':') return RecordFault::NoColon;
    if ((text.size() - 1) % 2 != 0) return RecordFault::OddDigits;
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
        const int hi = codec::HexValue(text[i]);
        const int lo = codec::HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            bytes.clear();
            return RecordFault::NotHex;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return RecordFault::None;
}

// The length of the data an end-of-file or address record of `type` has.
int FixedLength(int type) {
    switch (type) {
        case RECORD_END_OF_FILE:
            return 0;
        case RECORD_EXTENDED_SEGMENT_ADDRESS:
        case RECORD_EXTENDED_LINEAR_ADDRESS:
            return 2;
        case RECORD_START_SEGMENT_ADDRESS:
        case RECORD_START_LINEAR_ADDRESS:
            return 4;
        default:
            // Unknown types land here too, but ParseRecord refuses them before it asks for a
            // length.
            return -1;  // data records take any length
    }
}

}  // namespace

std::vector<std::uint8_t> RecordBytes(const CString& line) {
    // Strips a whole run of line ends, where CheckRecordLine takes off one line feed and refuses a
    // carriage return.
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    std::vector<std::uint8_t> bytes;
    DecodeRecordBytes(line.substr(0, end), bytes);
    return bytes;
}

bool RecordChecksumOk(const CString& line) {
    const std::vector<std::uint8_t> bytes = RecordBytes(line);
    // The size test must stand first: bytes[0] does not exist when nothing could be decoded.
    if (bytes.size() < RECORD_FRAME_BYTES || bytes.size() != RECORD_FRAME_BYTES + bytes[0])
        return false;
    int sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    return sum % 256 == 0;
}

RecordFault ParseRecord(const CString& text, Record& record) {
    // Clears what an earlier record left, since the returns below may come before any field is
    // set.
    record = Record{};
    std::vector<std::uint8_t> bytes;
    const RecordFault unread = DecodeRecordBytes(text, bytes);
    if (unread != RecordFault::None) return unread;
    if (bytes.size() < RECORD_FRAME_BYTES) return RecordFault::TooShort;
    if (bytes.size() != RECORD_FRAME_BYTES + bytes[0]) return RecordFault::CountMismatch;
    record.address = bytes[1] * 256 + bytes[2];
    record.type = bytes[3];
    // Leaves out the four header bytes and the checksum; the size checks above keep this range
    // valid, empty for a count of 0.
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    if (record.type > RECORD_START_LINEAR_ADDRESS) return RecordFault::UnknownType;
    // For 00 00 00 01 FF the sum is 1 + 255 = 256, remainder 0.
    if (sum % 256 != 0) return RecordFault::BadChecksum;
    const int length = FixedLength(record.type);
    if (length >= 0 && record.data.size() != static_cast<std::size_t>(length))
        return RecordFault::WrongLength;
    return RecordFault::None;
}

RecordFault CheckRecordLine(const CString& line) {
    CString text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') return RecordFault::CarriageReturn;
    Record record;
    const RecordFault fault = ParseRecord(text, record);
    if (fault != RecordFault::None) return fault;
    // A record that parsed has at least 11 characters, so these positions exist: the colon is at
    // 0, the count at 1 and 2, the address after it.
    for (std::size_t i = 3; i <= 6; ++i)
        if (text[i] >= 'a' && text[i] <= 'f') return RecordFault::LowerCaseAddress;
    return RecordFault::None;
}

const char* DescribeRecordFault(RecordFault fault) {
    switch (fault) {
        case RecordFault::None:
            return "a sound record";
        case RecordFault::NoColon:
            return "malformed record: it does not begin with ':'";
        case RecordFault::CarriageReturn:
            return "malformed record: a carriage return before the line feed";
        case RecordFault::NotHex:
            return "malformed record: a character that is no hexadecimal digit";
        case RecordFault::OddDigits:
            return "malformed record: an odd number of hexadecimal digits";
        case RecordFault::TooShort:
            return "malformed record: shorter than a record";
        case RecordFault::CountMismatch:
            return "malformed record: the byte count does not match the data";
        case RecordFault::UnknownType:
            return "malformed record: unknown record type";
        case RecordFault::WrongLength:
            return "malformed record: an end-of-file or address record of the wrong length";
        case RecordFault::BadChecksum:
            return "wrong checksum";
        case RecordFault::LowerCaseAddress:
            return "malformed record: lower-case hexadecimal digits in the address, which the "
                   "loader misreads";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}
