#pragma once
// The flash image the display builds from the lines it is sent, and its
// CRC-32: the figure the virtual display (vk2200-sim) reports, so that a log
// can tell which firmware went in without reading the display back.

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/types.h"

struct FlashImageFigures {
    std::size_t bytes = 0;  // bytes written
    std::uint32_t low = 0;  // the lowest and highest written address (0 for none)
    std::uint32_t high = 0;
    // CRC-32 of the span from `low` to `high`, unwritten bytes as erased
    // flash (0xFF); of no bytes at all (0) when nothing was written.
    std::uint32_t crc32 = 0;
};

// The image of `lines` sent in this order, each with its line feed, as the
// display reads them: a carriage return before the line feed is let pass;
// a record that is not sound (ParseRecord) writes nothing; data records write
// at the base the address records set plus their address, a later byte over
// an earlier one; the first sound end-of-file record ends the download, and
// nothing after it counts.
FlashImageFigures FlashImageOf(std::span<const CString> lines);
