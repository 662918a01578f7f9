#pragma once
// The scanned serials' text on POSIX: standard input (a keyboard-wedge
// scanner typing into the terminal, or a pipe) or a serial barcode scanner's
// port. Each read is of what poll says is there, so nothing waits; the
// descriptor wakes the timer host's wait while the source reads it.

#include <memory>
#include <string>

#include "framework/text_input.h"
#include "framework/types.h"

namespace posix {

class PosixTimerHost;

// Reads `fd`, which stays the caller's, as standard input: its open file is
// shared with the shell, so its flags are left alone (no O_NONBLOCK). On a
// terminal the echo is off until the source goes (a typed serial would break
// the rows redrawn on it), and comes back as it was then; line editing stays
// as it is. End of file ends it with "". `wake`, when given, has the
// descriptor while the source reads it.
std::unique_ptr<fw::ITextInput> ReadScansFrom(int fd, PosixTimerHost* wake);

// Opens the serial scanner at `path` for reading: raw, 8N1 at 9600 baud,
// exclusive as the display's port is. Null with the reason when it does not
// open or is no serial port. Its hang-up (unplugged) ends it with the reason.
std::unique_ptr<fw::ITextInput> OpenScanPort(const CString& path, PosixTimerHost* wake,
                                             std::string& why);

// Standard input for "", else the scanner's port.
std::unique_ptr<fw::ITextInput> OpenScanInput(const CString& port, PosixTimerHost* wake,
                                              std::string& why);

}  // namespace posix
