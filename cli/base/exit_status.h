#pragma once
// Exit statuses of flashlyn-cli, and how the messages the program showed map
// onto them: the core reports only through its message boxes, each shown
// with the id of its entry in the message table.

#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "framework/memory_window.h"

namespace cli {

enum ExitStatus : int {
    kExitCompleted = 0,
    kExitUsage = 1,
    kExitNoDevice = 2,
    kExitNoCommandSet = 3,
    kExitLoadFailed = 4,
    kExitPortFailed = 5,
    kExitWriteFailed = 6,
    // The display went away after its flash was erased (unplugged, powered
    // off): it is erased and partly written, and must be flashed again.
    kExitDisplayLost = 7,
    // The display completed, but the record of it (the log's line, or the
    // summary on standard output) could not be kept.
    kExitRecordLost = 8,
    // Another device than the one the download began on was found in the
    // port's place (a link pointed elsewhere, a display plugged in again):
    // nothing went to it, and the first display is left erased.
    kExitDisplayChanged = 9,
    kExitStopped = 130,
};

int StatusOfOutcome(Outcome outcome);

// The status of a run: that of the last message that stands for one.
std::optional<int> StatusOfMessages(const std::vector<fw::ShownMessage>& messages);

// The worse of two exit statuses: a failure (9, 7, 6, 5, 2, 4, 3, 1, 8 in that
// order) before a stop (signals, 130 and the like) before 0.
int WorseStatus(int a, int b);
// What an exit status means, in a word or two, for the table and the log.
std::string ResultOfStatus(int status);

}  // namespace cli
