#pragma once
// Exit statuses of flashlyn-cli, and how the messages the program showed map
// onto them: the core reports only through its message boxes.

#include <optional>
#include <vector>

#include "framework/types.h"

namespace cli {

enum ExitStatus : int {
    kExitCompleted = 0,
    kExitUsage = 1,
    kExitNoDevice = 2,
    kExitNoCommandSet = 3,
    kExitLoadFailed = 4,
    kExitPortFailed = 5,
    kExitWriteFailed = 6,
    kExitStopped = 130,
};

// The status a message of the program stands for; none for any other text.
std::optional<int> StatusOfMessage(const CString& text);

// The status of a run: that of the last message that stands for one.
std::optional<int> StatusOfMessages(const std::vector<CString>& messages);

}  // namespace cli
