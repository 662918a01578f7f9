#pragma once
// What the terminals under the program show: whether the progress is redrawn
// in place, and colours for the result of each display. Files, pipes and the
// log never get an escape sequence.

#include <string>

#include "cli/base/platform.h"

namespace cli {

// The colour a display's result is shown in.
enum class Tone { None, Completed, Failed, Stopped };

// Completed green, a stop (Ctrl-C, a signal) yellow, any failure red.
Tone ToneOfStatus(int status);
// The tone of the dialog's message with `id`; None for one that ends nothing.
Tone ToneOfMessage(unsigned id);
// `text` in the tone's colour, the colour ended after it; as it is for None.
std::string Coloured(const std::string& text, Tone tone);

// `line` with the result it begins with (the words of ResultOfStatus) in the
// status's colour; as it is when it begins otherwise.
std::string ColouredResult(const std::string& line, int status);

// Whether text on standard error (`error`) or standard output gets colours:
// a terminal that shows them, and NO_COLOR unset or empty.
bool ColourOn(const Platform& platform, bool error);
// Whether the progress (on standard error) is redrawn in place: a terminal
// that moves its cursor.
bool ProgressRedrawn(const Platform& platform);

}  // namespace cli
