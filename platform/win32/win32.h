#pragma once
// <windows.h> for our Win32 code. Its A/W macros would rename methods of our
// framework that share a name with a Win32 function (MessageBox, LoadString,
// FindNextFile and the like), so they are undone here; our Win32 code calls
// the A functions by their full names.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FindNextFile
#undef GetCurrentDirectory
#undef LoadString
#undef MessageBox
#undef LoadIcon
#undef SetWindowText
#undef GetWindowText
#undef DrawIcon
#undef GetSystemMetrics
#undef SendMessage
#undef CreateFile
#undef GetClassName
