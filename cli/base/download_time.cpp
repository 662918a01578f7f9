/*
 * Adds up the pauses of a download, or of what is left of one, from the protocol's constants, and
 * counts its port writes. Each stage builds on the next: a whole download is the entry pause plus
 * a full erase wait, and the erase wait ends in the sending pauses.
 */
#include "cli/base/download_time.h"

#include "app/protocol.h"

namespace cli {

namespace {
constexpr std::int64_t kEntryMs = kEntryPauseMs;
constexpr std::int64_t kTickMs = kEraseTickMs;
constexpr std::int64_t kFirstLineMs = kFirstLineDelayMs;
constexpr std::int64_t kLineMs = kLinePauseMs;
constexpr std::int64_t kBlockMs = kBlockPauseMs;
}  // namespace

std::int64_t LinePausesMs(int lines) {
    if (lines <= 0) return 0;
    // Every pause is 30 ms; the one after each eighth line is 90 ms longer.
    return kLineMs * lines + (kBlockMs - kLineMs) * (lines / kLinesPerBlock);
}

std::int64_t DownloadPacingMs(int lineCount) {
    return kEntryMs + PacingLeftWhileErasingMs(kEraseTicks, lineCount);
}

std::int64_t PacingLeftWhileErasingMs(int eraseTicksLeft, int lineCount) {
    const std::int64_t ticks = eraseTicksLeft < 0 ? 0 : eraseTicksLeft;
    return ticks * kTickMs + PacingLeftWhileSendingMs(0, lineCount);
}

std::int64_t PacingLeftWhileSendingMs(int linesSent, int lineCount) {
    if (linesSent <= 0) return kFirstLineMs + LinePausesMs(lineCount - 1);
    if (linesSent >= lineCount) return 0;
    return LinePausesMs(lineCount - 1) - LinePausesMs(linesSent - 1);
}

int WritesForLine(std::size_t length) {
    constexpr std::size_t kWrite = kMaxWrite;
    // Rounds up; an empty line takes no write.
    return static_cast<int>((length + kWrite - 1) / kWrite);
}

int DownloadWrites(const std::vector<KeptLine>& lines) {
    int writes = kLeadInWrites;
    for (const KeptLine& line : lines) writes += WritesForLine(line.text.size());
    return writes;
}

}  // namespace cli
