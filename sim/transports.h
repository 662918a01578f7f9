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
    // On a pseudo-terminal: the priority the stamp thread got, and how many
    // groups of writes came as one read.
    std::string stampPriority;
    int mergedGroups = 0;
};

// Monotonic microseconds.
Micros NowUs();

// Raises the calling thread to the highest priority the system allows it:
// real-time (first in, first out) at the top level less `below`, or as high
// as RLIMIT_RTPRIO lets a user without the right go; failing that, the lowest
// nice value it may take. Returns what it got, in words for the report.
std::string RaisePriority(int below);
// Lowers the calling thread to nice 10; threads it starts afterwards take
// that over. Returns what it got, in words for the report.
std::string LowerPriority();

// A descriptor that becomes readable on SIGINT or SIGTERM (both blocked).
int SignalDescriptor();
// Waits up to waitMs for `fd` (-1: none, only the time) to become readable,
// or for a signal on `signals`. False, with why set, when the wait failed or
// a signal came; an interrupted wait is no failure.
bool WaitForInput(int fd, int signals, int waitMs, std::string& why);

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
