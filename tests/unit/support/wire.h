#pragma once
// What the program writes to the display, taken from its own protocol
// constants: the entry command, the unlock text, and whole downloads.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "app/protocol.h"

namespace support {

inline const std::vector<std::uint8_t> kEntryBytes(std::begin(kEntryCommand),
                                                   std::end(kEntryCommand));
inline const std::vector<std::uint8_t> kUnlockBytes(std::begin(kUnlockText), std::end(kUnlockText));

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Entry command, unlock text, then `lines`: the bytes of a whole download.
inline std::vector<std::uint8_t> DownloadBytes(const std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes = kEntryBytes;
    bytes.insert(bytes.end(), kUnlockBytes.begin(), kUnlockBytes.end());
    for (const std::string& line : lines) bytes.insert(bytes.end(), line.begin(), line.end());
    return bytes;
}

}  // namespace support
