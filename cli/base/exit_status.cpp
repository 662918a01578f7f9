/*
 * Turns the messages a run showed into one exit status, and a status into words. StatusOfMessages
 * finds the outcome behind the last telling message, StatusOfOutcome gives it a number, and
 * WorseStatus picks between two statuses by Rank, since the numbers themselves are not in order of
 * severity.
 */
#include "cli/base/exit_status.h"

namespace cli {

namespace {

// Higher is worse. A status not listed ranks 1, so 129, 130, 131 and 143 lie above completed and
// below the failures; a new failure status needs its own case or it counts as a stop.
int Rank(int status) {
    switch (status) {
        case kExitCompleted:
            return 0;
        case kExitRecordLost:
            return 2;
        case kExitUsage:
            return 3;
        case kExitNoCommandSet:
            return 4;
        case kExitLoadFailed:
            return 5;
        case kExitNoDevice:
            return 6;
        case kExitPortFailed:
            return 7;
        case kExitWriteFailed:
            return 8;
        case kExitDisplayLost:
            return 9;
        case kExitDisplayChanged:
            return 10;
        default:
            return 1;  // stopped: by Ctrl-C or another signal
    }
}

}  // namespace

int StatusOfOutcome(Outcome outcome) {
    switch (outcome) {
        case Outcome::NoDevice:
            return kExitNoDevice;
        case Outcome::NoCommandSet:
            return kExitNoCommandSet;
        case Outcome::LoadFailed:
            return kExitLoadFailed;
        case Outcome::OpenFailed:
            return kExitPortFailed;
        case Outcome::WriteFailed:
            return kExitWriteFailed;
        case Outcome::Stopped:
            return kExitStopped;
        case Outcome::Completed:
            return kExitCompleted;
    }
    // Reached only by a value outside the outcomes listed, as each case returns.
    return kExitUsage;
}

std::optional<int> StatusOfMessages(const std::vector<fw::ShownMessage>& messages) {
    // Newest first; messages that stand for no outcome are passed over.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (const auto outcome = OutcomeOfMessage(it->helpId)) return StatusOfOutcome(*outcome);
    return std::nullopt;
}

int WorseStatus(int a, int b) {
    // On a tie `a` stays: of 130 and 143 the one passed first is kept.
    return Rank(b) > Rank(a) ? b : a;
}

std::string ResultOfStatus(int status) {
    switch (status) {
        case kExitCompleted:
            return "completed";
        case kExitUsage:
            return "not started";
        case kExitNoDevice:
            return "no display";
        case kExitNoCommandSet:
            return "no command set";
        case kExitLoadFailed:
            return "load failed";
        case kExitPortFailed:
            return "open failed";
        case kExitWriteFailed:
            return "write failed";
        case kExitDisplayLost:
            return "display lost";
        case kExitRecordLost:
            return "record lost";
        case kExitDisplayChanged:
            return "display changed";
        default:
            return "stopped";
    }
}

}  // namespace cli
