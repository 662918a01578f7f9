#pragma once
// CRC-32 (the IEEE polynomial, reflected, as zip and Ethernet use it): the
// figure of a flash image that the program and the display both report.

#include <cstddef>
#include <cstdint>
#include <string>

namespace codec {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The register, for a CRC taken a byte at a time: it starts at
// kCrc32Start, and the CRC is Crc32Final of it after the last byte.
constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte);
constexpr std::uint32_t Crc32Final(std::uint32_t crc) {
    return crc ^ 0xFFFFFFFFu;
}

// The CRC as the program's reports and log write it: 8 upper-case hex digits.
std::string Crc32Text(std::uint32_t crc);

}  // namespace codec
