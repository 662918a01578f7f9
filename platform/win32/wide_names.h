#pragma once
// Names on their way to the system. Flashlyn.exe spells them in the ANSI
// code page and passes them to the A calls, as the original program does;
// flashlyn-cli.exe takes UTF-8 (its wide command line, converted) and passes
// UTF-16 to the W calls, so that a name in any script works.

#include <string>
#include <string_view>

#include "framework/types.h"
#include "platform/win32/win32.h"

namespace win32 {

enum class NameCoding { Ansi, Utf8 };

std::wstring Wide(std::string_view utf8);
CString Utf8(std::wstring_view wide);

// CreateFileA or CreateFileW, as `coding` says.
HANDLE CreateFileNamed(NameCoding coding, const CString& name, DWORD access, DWORD share,
                       DWORD disposition, DWORD flags);

// Writes UTF-8 `text` to the console `handle` as UTF-16, which shows in any
// code page; false when `handle` is no console or the write fails.
bool WriteConsoleUtf8(HANDLE handle, std::string_view text);

}  // namespace win32
