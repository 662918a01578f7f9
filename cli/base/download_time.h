#pragma once
// How long a download takes by the protocol's pacing: the pause after the
// entry command, the erase wait, the delay before the first line and the
// pauses between lines. The port's own write time comes on top.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmdset/firmware_review.h"

namespace cli {

// The pauses after the first `lines` lines (the pause after line p follows it
// only when another line comes).
std::int64_t LinePausesMs(int lines);

// The whole pacing of a download of `lineCount` lines, from the press to the
// last line's write.
std::int64_t DownloadPacingMs(int lineCount);

// Pacing still ahead in the erase wait, with `eraseTicksLeft` ticks to go.
std::int64_t PacingLeftWhileErasingMs(int eraseTicksLeft, int lineCount);

// Pacing still ahead once `linesSent` of `lineCount` lines are out; with none
// out yet, the delay before the first line counts in full.
std::int64_t PacingLeftWhileSendingMs(int linesSent, int lineCount);

// The number of port writes a line of `length` bytes takes.
int WritesForLine(std::size_t length);
// The port writes of a whole download: the lead-in and every line.
int DownloadWrites(const std::vector<KeptLine>& lines);

}  // namespace cli
