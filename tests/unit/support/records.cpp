/*
 * Builds records as text from numbers and works out each checksum, so that tests can vary
 * addresses and line counts without hand-made lines.
 */
#include "tests/unit/support/records.h"

#include <cstdio>

namespace support {

std::string HexRecord(int address, int type, const std::vector<int>& data) {
    std::vector<int> bytes = {static_cast<int>(data.size()), (address >> 8) & 0xFF, address & 0xFF,
                              type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    int sum = 0;
    for (const int b : bytes) sum += b;
    // The checksum brings the sum of all bytes to a multiple of 256: the end record sums to 1 and
    // gets FF. The outer remainder turns 256 into 0.
    bytes.push_back((256 - sum % 256) % 256);
    std::string line = ":";
    char hex[3];
    for (const int b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
        line += hex;
    }
    return line + "\n";
}

std::string DataRecord(int address) {
    std::vector<int> data;
    for (int i = 0; i < 16; ++i) data.push_back((address + i * 3) & 0xFF);
    return HexRecord(address, 0, data);
}

std::vector<std::string> KeptLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i + 1 < count; ++i) lines.push_back(DataRecord(0x0100 + 16 * i));
    if (count > 0) lines.push_back(kEndRecord);
    return lines;
}

std::string FileWith(const std::vector<std::string>& kept) {
    std::string file = kAddressRecord;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // With five kept lines this goes in before index 2; with none the loop never runs and the
        // file is just the address record.
        if (i == kept.size() / 2) file += DataRecord(0x2E80);  // above the limit
        file += kept[i];
    }
    return file;
}

}  // namespace support
