#pragma once
// Random UUIDs (RFC 9562, version 4) from 16 random bytes.

#include <array>
#include <cstdint>
#include <string>

namespace codec {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case: the bytes with the
// version and variant bits set.
std::string UuidV4(std::array<std::uint8_t, 16> bytes);

}  // namespace codec
