#pragma once
// What the display tells after a download: a JSON report for programs and a
// few lines for people. Neither ever holds the unlock text.

#include <string>

#include "sim/checker.h"

namespace vksim {

struct ReportContext {
    std::string transport;  // "pty" or "record"
    std::string endedBy;    // why the display stopped listening
    Micros eraseUs = 0;
    Micros toleranceUs = 0;
    std::string stampPriority;  // on a pseudo-terminal: the stamp thread's priority
    int mergedGroups = 0;       // on a pseudo-terminal: writes whose bytes came as one
};

// How exact the pauses are: "exact, from the driver's stamps", or "within
// X ms, read on a pseudo-terminal" with X the largest slack of a pause.
std::string TimingSummary(const Checker& checker, const ReportContext& context);

std::string Verdict(const Checker& checker);
std::string ReportJson(const Checker& checker, const ReportContext& context);
std::string HumanSummary(const Checker& checker, const ReportContext& context);

}  // namespace vksim
