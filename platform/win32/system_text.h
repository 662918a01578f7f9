#pragma once
// The system's own words for an error code, for the texts of failures that
// flashlyn-cli shows: in UTF-8, whatever the language of the system.

#include "framework/types.h"
#include "platform/win32/win32.h"

namespace win32 {

// The system's text for an error code, without its final period and line end.
CString SystemText(DWORD error);

}  // namespace win32
