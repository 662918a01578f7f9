#include "cmdset/records.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::vector<int> RecordBytes(const CString& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    if (end < 1 || line[0] != ':' || (end - 1) % 2 != 0) return {};
    std::vector<int> bytes;
    for (std::size_t i = 1; i + 1 < end; i += 2) {
        const int hi = HexValue(line[i]);
        const int lo = HexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes.push_back(hi * 16 + lo);
    }
    return bytes;
}

bool RecordChecksumOk(const CString& line) {
    const std::vector<int> bytes = RecordBytes(line);
    // Count, two address bytes, type and checksum at the least, and as many
    // data bytes as the count says.
    if (bytes.size() < 5 || bytes.size() != static_cast<std::size_t>(bytes[0]) + 5) return false;
    int sum = 0;
    for (const int b : bytes) sum += b;
    return sum % 256 == 0;
}
