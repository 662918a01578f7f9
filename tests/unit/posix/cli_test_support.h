#pragma once
// Intel HEX records with correct checksums, for the flashlyn-cli tests.

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/fake_timer_host.h"

namespace cli_test {

using fake::kNsPerMs;

// An Intel HEX record with its checksum and a line feed.
inline std::string HexRecord(int address, int type, const std::vector<int>& data) {
    std::vector<int> bytes = {static_cast<int>(data.size()), (address >> 8) & 0xFF, address & 0xFF,
                              type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    int sum = 0;
    for (const int b : bytes) sum += b;
    bytes.push_back((256 - sum % 256) % 256);
    std::string line = ":";
    char hex[3];
    for (const int b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

inline std::string DataRecord(int address) {
    std::vector<int> data;
    for (int i = 0; i < 16; ++i) data.push_back((address + i * 3) & 0xFF);
    return HexRecord(address, 0, data);
}

inline const std::string kEndRecord = ":00000001FF\n";

}  // namespace cli_test
