#pragma once
// Intel HEX records with correct checksums, and command-set files made of
// them, for every test that feeds the loader.

#include <string>
#include <vector>

namespace support {

// An Intel HEX record with its checksum and a line feed.
std::string HexRecord(int address, int type, const std::vector<int>& data);
// A data record of 16 bytes at `address`: 44 characters with its line feed.
std::string DataRecord(int address);
inline const std::string kEndRecord = ":00000001FF\n";
// An address record: the loader drops it.
inline const std::string kAddressRecord = ":020000040000FA\n";

// `count` lines that the loader keeps: data records from address 0100 on,
// then the end record. Empty when `count` is 0.
std::vector<std::string> KeptLines(int count);
// A file holding `kept` and two records the loader drops: an address record
// first, and a data record above the limit among the kept lines.
std::string FileWith(const std::vector<std::string>& kept);

}  // namespace support
