#include "cli/download_time.h"

namespace cli {

std::int64_t LinePausesMs(int lines) {
    if (lines <= 0) return 0;
    // Every pause is 30 ms; the one after each eighth line is 90 ms longer.
    return kLinePauseMs * lines + (kBlockPauseMs - kLinePauseMs) * (lines / kLinesPerBlock);
}

std::int64_t DownloadPacingMs(int lineCount) {
    return kEntryPauseMs + PacingLeftWhileErasingMs(static_cast<int>(kEraseTicks), lineCount);
}

std::int64_t PacingLeftWhileErasingMs(int eraseTicksLeft, int lineCount) {
    const std::int64_t ticks = eraseTicksLeft < 0 ? 0 : eraseTicksLeft;
    return ticks * kEraseTickMs + PacingLeftWhileSendingMs(0, lineCount);
}

std::int64_t PacingLeftWhileSendingMs(int linesSent, int lineCount) {
    if (linesSent <= 0) return kFirstLineDelayMs + LinePausesMs(lineCount - 1);
    if (linesSent >= lineCount) return 0;
    return LinePausesMs(lineCount - 1) - LinePausesMs(linesSent - 1);
}

int WritesForLine(std::size_t length) {
    return static_cast<int>((length + kMaxWriteBytes - 1) / kMaxWriteBytes);
}

}  // namespace cli
