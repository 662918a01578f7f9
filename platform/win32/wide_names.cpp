/*
 * Converts text between UTF-8 and the UTF-16 that the W calls take. Opening by name and writing to
 * a console both build on that conversion.
 */
#include "platform/win32/wide_names.h"

#include <algorithm>

#include "framework/wide_text.h"

namespace win32 {

// wchar_t is a UTF-16 unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::string_view utf8) {
    const std::u16string wide = fw::Utf16FromUtf8(utf8);
    return std::wstring(wide.begin(), wide.end());
}

CString Utf8(std::wstring_view wide) {
    return fw::Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

HANDLE CreateFileNamed(NameCoding coding, const CString& name, DWORD access, DWORD share,
                       DWORD disposition, DWORD flags) {
    if (coding == NameCoding::Ansi)
        return ::CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return ::CreateFileW(Wide(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool WriteConsoleUtf8(HANDLE handle, std::string_view text) {
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output returns here before anything
    // is written.
    if (!::GetConsoleMode(handle, &mode)) return false;
    const std::wstring wide = Wide(text);
    // Large writes in parts: old consoles refuse one of more than 64 KB.
    constexpr std::size_t kPart = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        // For 10000 units the parts are 8192 and 1808; if unit 8191 opens a pair, they are 8191
        // and 1809.
        std::size_t n = std::min(kPart, wide.size() - at);
        // A surrogate pair is not cut in two.
        if (n < wide.size() - at && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!::WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) ||
            written == 0)
            return false;
        // Advances by what the console took, which may be less than was offered.
        at += written;
    }
    return true;
}

}  // namespace win32
