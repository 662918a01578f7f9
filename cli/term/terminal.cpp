/*
 * Turns an exit status or message id into a tone, wraps text in that tone's escape codes, and
 * reads the platform's terminal flags to decide on colour and redrawing. Coloured checks no
 * terminal itself, so a caller asks ColourOn first.
 */
#include "cli/term/terminal.h"

#include "app/messages.h"
#include "cli/base/exit_status.h"

namespace cli {

Tone ToneOfStatus(int status) {
    if (status == kExitCompleted) return Tone::Completed;
    // Anything ranked no worse than a stop is one.
    return WorseStatus(kExitStopped, status) == kExitStopped ? Tone::Stopped : Tone::Failed;
}

Tone ToneOfMessage(unsigned id) {
    const auto outcome = OutcomeOfMessage(id);
    // A message without an outcome gives None, which Coloured returns as plain text.
    return outcome ? ToneOfStatus(StatusOfOutcome(*outcome)) : Tone::None;
}

std::string Coloured(const std::string& text, Tone tone) {
    const char* start = nullptr;
    switch (tone) {
        case Tone::None:
            return text;
        case Tone::Completed:
            start = "\x1b[32m";
            break;
        case Tone::Failed:
            start = "\x1b[31m";
            break;
        case Tone::Stopped:
            start = "\x1b[33m";
            break;
    }
    // start is set by now: None has returned and each other tone chose its code.
    std::string coloured = start;
    coloured += text;
    coloured += "\x1b[0m";
    return coloured;
}

std::string ColouredResult(const std::string& line, int status) {
    const std::string result = ResultOfStatus(status);
    // compare stops at the line's end, so a line shorter than the result just differs.
    if (line.compare(0, result.size(), result) != 0) return line;
    return Coloured(result, ToneOfStatus(status)) + line.substr(result.size());
}

bool ColourOn(const Platform& p, bool error) {
    if (!(error ? p.errorIsTerminal : p.outputIsTerminal)) return false;
    if (p.terminalIsPlain || !p.terminalHasColour) return false;
    // no-color.org: set to anything but the empty text, no colours.
    const char* noColour = p.getEnv ? p.getEnv("NO_COLOR") : nullptr;
    return noColour == nullptr || *noColour == '\0';
}

bool ProgressRedrawn(const Platform& p) {
    return p.errorIsTerminal && !p.terminalIsPlain;
}

}  // namespace cli
