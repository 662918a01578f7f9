#pragma once
// The two ways the display hears a writer. Each runs until the download
// ends, a fault it was asked for has played out, a signal arrives or its
// time is up, and says which.

#include <string>

#include "sim/checker.h"
#include "sim/sim_options.h"

namespace vksim {

struct RunEnd {
    bool setupFailed = false;  // nothing ran; why says what went wrong
    std::string why;
};

// Monotonic microseconds.
Micros NowUs();

// Opens and writes come in bursts microseconds apart; a display that wakes
// at once stamps each of them on time. Best effort: without the right to a
// real-time priority, the calling thread runs as it is.
void WakeQuickly();

// A descriptor that becomes readable on SIGINT or SIGTERM (both blocked).
int SignalDescriptor();

// Whether PATH can be the record stream: a FIFO, a file or a terminal that
// can be read, or nothing yet (a FIFO is made there); why says what is wrong.
bool CheckRecordSource(const std::string& path, std::string& why);

RunEnd RunPseudoTerminal(const SimOptions& options, Checker& checker);
RunEnd RunRecordStream(const SimOptions& options, Checker& checker);

// How long to wait for the next event: the sooner of the overall deadline,
// the idle deadline once traffic began, and a short grace after the
// end-of-file record for bytes that should not come. Returns -1 once due,
// with why set.
struct Deadlines {
    Micros start = 0;
    Micros timeoutUs = 0;
    Micros idleUs = 0;
    Micros lastActivity = -1;
    Micros doneAt = -1;
    int WaitMs(Micros now, std::string& why) const;
};

}  // namespace vksim
