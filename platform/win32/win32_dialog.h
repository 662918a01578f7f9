#pragma once
// Modal dialogs from the program's templates, with their messages handed to
// the dialog object's message map.

#include "framework/dialog.h"
#include "platform/win32/win32.h"

namespace win32 {

// Creates `dialog` from its template, owned by `owner` (nullptr: none), and
// runs it until it ends; returns its end code, or -1 when it could not be
// created. The main window also becomes the owner of the message boxes.
int RunModalDialog(fw::CDialogEx& dialog, HWND owner, bool mainWindow);

}  // namespace win32
