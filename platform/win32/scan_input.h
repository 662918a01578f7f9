#pragma once
// The scanned serials' text on Windows: standard input (a keyboard-wedge
// scanner typing into the console, or a pipe or a file) or a serial barcode
// scanner's COM port. Nothing waits in the program's loop: standard input is
// read by a thread of its own, the port by an overlapped read, and either
// signals an event that the timer host's wait also waits on.

#include <memory>
#include <string>

#include "framework/text_input.h"
#include "framework/types.h"
#include "platform/win32/win32.h"

namespace win32 {

class ConsoleTimerHost;

// Reads `input`, which stays the caller's, as standard input. A console has
// its echo off until the source goes (a typed serial would break the rows
// redrawn on it), and back as it was then; its line input stays. The end of
// a pipe or a file, or Ctrl-Z on a line of its own at a console, ends it with
// "". `wake`, when given, has the source's event while it lives.
std::unique_ptr<fw::ITextInput> ReadScansFrom(HANDLE input, ConsoleTimerHost* wake);

// Opens the serial scanner at `port` (COMn through the device namespace, as
// the display's port does) for reading at 9600 baud, 8N1. Null with the
// system's reason when it does not open or is no serial port.
std::unique_ptr<fw::ITextInput> OpenScanPort(const CString& port, ConsoleTimerHost* wake,
                                             std::string& why);

// Standard input for "", else the scanner's port.
std::unique_ptr<fw::ITextInput> OpenScanInput(const CString& port, ConsoleTimerHost* wake,
                                              std::string& why);

}  // namespace win32
