#include "cli/exit_status.h"

namespace cli {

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
    // Reached for a value outside the enumerators above; without it the function could end with no
    // result.
    return kExitUsage;
}

std::optional<int> StatusOfMessages(const std::vector<fw::ShownMessage>& messages) {
    // Goes from the newest message back, passing over those that stand for no outcome.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (const auto outcome = OutcomeOfMessage(it->helpId)) return StatusOfOutcome(*outcome);
    return std::nullopt;
}

}  // namespace cli
