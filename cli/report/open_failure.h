#pragma once
// What flashlyn-cli adds to the dialog's "Can't open the communication port":
// one line with the port as opened, the system's own reason and a hint; and
// the warning when no lock can be made for the port. Bare lines: no program
// name, no line feed; names and the system's words shown Printable.

#include <string>

#include "framework/comm.h"

namespace cli {

// The port's reason alone, without a hint: "No such file or directory".
std::string OpenFailureReason(const fw::OpenFailure& failure);
// "PORT: reason; hint". `fixedPath`: the port is the display's fixed path,
// not one --port named.
std::string OpenFailureLine(const CString& port, const fw::OpenFailure& failure, bool fixedPath);
std::string LockWarningLine(const CString& port, const fw::OpenFailure& failure);
// What the dialog's "No USB interface detected !" leaves out: the fixed
// `path` the start-up looked at, why it did not open, and where to look next.
std::string NoDisplayLine(const CString& path, const fw::OpenFailure& failure);

}  // namespace cli
