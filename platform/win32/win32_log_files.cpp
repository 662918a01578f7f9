#include "platform/win32/win32_log_files.h"

#include <initializer_list>
#include <string>

#include "framework/text.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

namespace win32 {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

OVERLAPPED At(LONGLONG offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Opens `path` for the record, making it when it is not there; the handle
// reads too where that is allowed, to see how the last record ended.
HANDLE OpenLog(const CString& path, std::string& why) {
    if (NamesADevice(path)) {
        why = "is a device, not a file";
        return INVALID_HANDLE_VALUE;
    }
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "is a folder, not a file";
        return INVALID_HANDLE_VALUE;
    }
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileNamed(NameCoding::Utf8, path, GENERIC_READ | GENERIC_WRITE, kShare,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileNamed(NameCoding::Utf8, path, GENERIC_WRITE, kShare, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemText(::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        why = "is not a disk file";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The record, once the whole file is locked (a lock other writers cannot
// write through): where the file ends now is where it begins. A line that an
// earlier failure left unfinished is ended first.
bool AppendLocked(HANDLE file, std::string line, std::string& why) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        why = SystemText(::GetLastError());
        return false;
    }
    char last = '\n';
    DWORD got = 0;
    OVERLAPPED before = At(size.QuadPart - 1);
    if (size.QuadPart > 0 && ::ReadFile(file, &last, 1, &got, &before) && got == 1 && last != '\n')
        line.insert(0, 1, '\n');

    OVERLAPPED end = At(size.QuadPart);
    DWORD written = 0;
    DWORD error = 0;
    if (!::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, &end))
        error = ::GetLastError();
    else if (written != line.size())
        error = ERROR_DISK_FULL;
    if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
    if (error == 0) return true;
    // Nothing of it stays; should the cut fail too, the next record starts
    // on a new line (above).
    if (::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(file))
        ::FlushFileBuffers(file);
    why = SystemText(error);
    return false;
}

}  // namespace

bool NamesADevice(const CString& path) {
    // The device namespace: \\.\COM3, \\.\pipe\name; under \\?\ only a
    // drive or a share is a file.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == '.' || path[2] == '?') && IsSeparator(path[3])) {
        if (path[2] == '.') return true;
        const CString rest = path.substr(4);
        const bool drive = rest.size() >= 3 && rest[1] == ':' && IsSeparator(rest[2]);
        return !drive && !fw::BeginsNoCase(rest, "UNC\\");
    }
    // The names DOS reserved in every folder, with any extension (NUL.txt)
    // and trailing spaces.
    const CString::size_type cut = path.find_last_of("\\/:");
    CString name = path.substr(cut == CString::npos ? 0 : cut + 1);
    name = fw::UpperCase(name.substr(0, name.find('.')));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (name == reserved) return true;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

bool Win32LogFiles::Prepare(const CString& path, CString& whole, std::string& why) {
    const HANDLE file = OpenLog(path, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        why = SystemText(length == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    whole = Utf8(std::wstring_view(full, length));
    return true;
}

bool Win32LogFiles::Append(const CString& whole, const std::string& line, std::string& why) {
    const HANDLE file = OpenLog(whole, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED all{};
    bool kept = false;
    const bool locked =
        ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &all) != FALSE;
    // A share without locks still takes the record whole; only another
    // writer could then come between.
    const DWORD error = locked ? ERROR_SUCCESS : ::GetLastError();
    if (!locked && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        why = SystemText(error);
    else
        kept = AppendLocked(file, line, why);
    if (locked) ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &all);
    ::CloseHandle(file);
    return kept;
}

}  // namespace win32
