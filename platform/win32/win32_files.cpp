/*
 * Finds and reads files for the framework through Win32 calls, in their A or W form according to
 * the name coding. Each search or opened file becomes an object that owns its system handle and
 * closes it when destroyed. FindFile and OpenForRead clear m_failure first, and a system call that
 * then fails leaves its cause and text there for LastFailure. The overloads of FindNext and NameOf
 * let one search template serve both kinds of find data.
 */
#include "platform/win32/win32_files.h"

#include "platform/win32/system_text.h"
#include "platform/win32/win32.h"

namespace win32 {

namespace {

BOOL FindNext(HANDLE find, WIN32_FIND_DATAA& data) {
    return ::FindNextFileA(find, &data);
}
BOOL FindNext(HANDLE find, WIN32_FIND_DATAW& data) {
    return ::FindNextFileW(find, &data);
}
CString NameOf(const WIN32_FIND_DATAA& data) {
    return data.cFileName;
}
CString NameOf(const WIN32_FIND_DATAW& data) {
    return Utf8(data.cFileName);
}

// A FindFirstFile search, read ahead by one so that FindNextFile can say
// whether a further entry follows.
template <class FindData>
class Win32Search : public fw::IFileSearch {
public:
    Win32Search(HANDLE find, const FindData& first) : m_find(find), m_ahead(first) {}
    ~Win32Search() override { ::FindClose(m_find); }

    // Steps to the entry read ahead and then fetches the one after it. With matches a and b, the
    // first call makes a current and returns true; the second makes b current and returns false.
    // False therefore still comes with a name to use, and a caller must not drop it.
    bool FindNextFile() override {
        // The name has to be taken before the next line overwrites m_ahead.
        m_current = NameOf(m_ahead);
        m_haveAhead = m_haveAhead && FindNext(m_find, m_ahead) != FALSE;
        return m_haveAhead;
    }
    CString GetFileName() const override { return m_current; }

private:
    HANDLE m_find;
    FindData m_ahead;
    CString m_current;
    bool m_haveAhead = true;
};

template <class FindData>
std::unique_ptr<fw::IFileSearch> Search(HANDLE find, const FindData& first) {
    // No object is made for a failed search, so the destructor never passes an invalid handle to
    // FindClose.
    if (find == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32Search<FindData>>(find, first);
}

class Win32ReadFile : public fw::IReadFile {
public:
    explicit Win32ReadFile(HANDLE file) : m_file(file) {}
    ~Win32ReadFile() override { ::CloseHandle(m_file); }
    std::int64_t Size() override {
        DWORD high = 0;
        const DWORD low = ::GetFileSize(m_file, &high);
        // 0xFFFFFFFF is also a possible low half of a real size, so only the last error tells a
        // failure from such a file.
        if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return -1;
        // The high half is widened before the shift; high 1 and low 0 give 4294967296.
        return (static_cast<std::int64_t>(high) << 32) | low;
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        DWORD got = 0;
        // A failed read returns 0, just as the end of the file does, so callers cannot tell the
        // two apart here.
        if (!::ReadFile(m_file, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return 0;
        return got;
    }

private:
    HANDLE m_file;
};

fw::FileFailure FailureOf(DWORD error) {
    using Cause = fw::FileFailure::Cause;
    const Cause cause = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                            ? Cause::Missing
                        : error == ERROR_ACCESS_DENIED ? Cause::Denied
                                                       : Cause::Other;
    return {cause, SystemText(error)};
}

}  // namespace

bool Win32FileApi::GetCurrentDirectory(CString& directory) {
    // 0 is a failure; a result of MAX_PATH or more is the size a longer
    // directory needs, and such a directory is refused as unreadable.
    if (m_coding == NameCoding::Utf8) {
        wchar_t buffer[MAX_PATH];
        const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
        if (length == 0 || length >= MAX_PATH) return false;
        directory = Utf8(std::wstring_view(buffer, length));
        return true;
    }
    char buffer[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, buffer);
    if (length == 0 || length >= MAX_PATH) return false;
    directory.assign(buffer, length);
    return true;
}

std::unique_ptr<fw::IFileSearch> Win32FileApi::FindFile(const CString& pattern) {
    // The search takes patterns of at most MAX_PATH - 1 characters (UTF-16
    // units for the W call).
    m_failure = fw::FileFailure();
    std::unique_ptr<fw::IFileSearch> found;
    if (m_coding == NameCoding::Utf8) {
        const std::wstring wide = Wide(pattern);
        // No system call has been made at this point, so m_failure stays in its cleared state.
        if (wide.size() >= MAX_PATH) return nullptr;
        WIN32_FIND_DATAW data;
        // Search takes data by reference, so it sees what the call filled in, whichever argument
        // is evaluated first.
        found = Search(::FindFirstFileW(wide.c_str(), &data), data);
    } else {
        if (pattern.size() >= MAX_PATH) return nullptr;
        WIN32_FIND_DATAA data;
        found = Search(::FindFirstFileA(pattern.c_str(), &data), data);
    }
    if (!found) m_failure = FailureOf(::GetLastError());
    return found;
}

std::unique_ptr<fw::IReadFile> Win32FileApi::OpenForRead(const CString& path) {
    // Other programs may read the file meanwhile, but not write it.
    m_failure = fw::FileFailure();
    const HANDLE file = CreateFileNamed(m_coding, path, GENERIC_READ, FILE_SHARE_READ,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        m_failure = FailureOf(::GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32ReadFile>(file);
}

}  // namespace win32
