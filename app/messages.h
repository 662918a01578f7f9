#pragma once
// Every message the main window shows, and what it means for the download
// or the start-up. A front end without message boxes reads the outcome from
// the message's id, which the box is shown with.

#include <optional>

#include "framework/types.h"

enum MessageId : unsigned {
    MSG_NO_INTERFACE = 1,
    MSG_NO_COMMAND_SET,
    MSG_FILE_MISSING,
    MSG_FILE_SIZE,
    MSG_TOO_MANY_LINES,
    MSG_OPEN_FAILED,
    MSG_WRITE_FAILED,
    MSG_STOPPED,
    MSG_COMPLETED,
    MSG_NO_FIRMWARE_LINES,
};

enum class Outcome {
    NoDevice,      // start-up found no interface
    NoCommandSet,  // start-up found no command set
    LoadFailed,    // the command-set file could not be loaded
    OpenFailed,    // the port did not open
    WriteFailed,   // a write to the port failed
    Stopped,       // the operator stopped the download
    Completed,     // every line went out
};

// The text the operator reads; `fileName` goes into the texts that name one.
CString MessageText(MessageId id, const CString& fileName = CString());
// Shows the message in a message box, with its id.
void ShowMessage(MessageId id, const CString& fileName = CString());
// The outcome a shown message stands for; none for an id of no message here.
std::optional<Outcome> OutcomeOfMessage(unsigned id);

// The file name inside a shown message: `text` is message `id` with a file
// name; none when the message holds no file name, or the text is no such one.
std::optional<CString> FileNameInMessage(unsigned id, const CString& text);
