/*
 * Fetches the system's message for an error code and trims its ending.
 */
#include "platform/win32/system_text.h"

#include <string>

#include "platform/win32/wide_names.h"

namespace win32 {

CString SystemText(DWORD error) {
    wchar_t text[256] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, text, 256, nullptr);
    // FormatMessageW returns 0 when it has no text, so the view is empty and code 5 would become
    // "error 5".
    CString message = Utf8(std::wstring_view(text, n));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace win32
