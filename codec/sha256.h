#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for the download log: it names the
// exact command-set file that went into a display.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace codec {

std::array<std::uint8_t, 32> Sha256(const std::uint8_t* data, std::size_t size);
// The digest as 64 lower-case hex digits.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace codec
