#pragma once
// Intel HEX records as bytes: ":" count address type data checksum, each
// byte two hex digits, the line end after it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/types.h"

// The record's bytes after the colon, its line end (line feeds and carriage
// returns) left off; empty when the text is not a colon and hex digit pairs.
std::vector<std::uint8_t> RecordBytes(const CString& line);

// Count, two address bytes, type and checksum: a record without data.
constexpr std::size_t RECORD_FRAME_BYTES = 5;

// Whether a record has hex digits throughout, as many data bytes as its count
// says, and bytes summing to 0.
bool RecordChecksumOk(const CString& line);

// Record types.
constexpr int RECORD_DATA = 0;
constexpr int RECORD_END_OF_FILE = 1;
constexpr int RECORD_EXTENDED_SEGMENT_ADDRESS = 2;
constexpr int RECORD_START_SEGMENT_ADDRESS = 3;
constexpr int RECORD_EXTENDED_LINEAR_ADDRESS = 4;
constexpr int RECORD_START_LINEAR_ADDRESS = 5;

// What keeps the text of one line from being a sound record, as the display
// reads it: upper- or lower-case hex digits, a count that matches the data,
// a known type of the right length, bytes summing to 0.
enum class RecordFault {
    None,
    NoColon,           // it does not begin with ':'
    CarriageReturn,    // a carriage return stands before the line feed
    NotHex,            // a character that is no hexadecimal digit
    OddDigits,         // an odd number of hexadecimal digits
    TooShort,          // fewer than 5 bytes
    CountMismatch,     // the byte count does not match the data
    UnknownType,       // a type above 5
    WrongLength,       // an end-of-file or address record of the wrong length
    BadChecksum,       // sound otherwise, but its bytes do not sum to 0
    LowerCaseAddress,  // sound, but IsKeptRecord reads the address digits wrongly
};

struct Record {
    int address = 0;  // the 16-bit address field
    int type = 0;
    std::vector<std::uint8_t> data;
};

// Parses the text of one record, its line end left off. `record` holds the
// fields whenever the digits could be read (also with a wrong checksum).
// LowerCaseAddress is no concern of the display and never returned here.
RecordFault ParseRecord(const CString& text, Record& record);

// Checks one line as the loader keeps it (ending in its line feed, or
// without one): what ParseRecord finds, a carriage return before the line
// feed, and lower-case address digits, which the loader's address rule
// misreads, so that it may keep a record it should drop or the other way.
RecordFault CheckRecordLine(const CString& line);

// The fault in words, for an operator: "wrong checksum", "malformed record: ...".
const char* DescribeRecordFault(RecordFault fault);
