#include "platform/win32/win32_files.h"

#include "platform/win32/system_text.h"
#include "platform/win32/win32.h"

namespace win32 {

namespace {

// A FindFirstFile search, read ahead by one so that FindNextFile can say
// whether a further entry follows.
class Win32Search : public fw::IFileSearch {
public:
    Win32Search(HANDLE find, const WIN32_FIND_DATAA& first) : m_find(find), m_ahead(first) {}
    ~Win32Search() override { ::FindClose(m_find); }

    bool FindNextFile() override {
        m_current = m_ahead.cFileName;
        m_haveAhead = m_haveAhead && ::FindNextFileA(m_find, &m_ahead) != FALSE;
        return m_haveAhead;
    }
    CString GetFileName() const override { return m_current; }

private:
    HANDLE m_find;
    WIN32_FIND_DATAA m_ahead;
    CString m_current;
    bool m_haveAhead = true;
};

class Win32ReadFile : public fw::IReadFile {
public:
    explicit Win32ReadFile(HANDLE file) : m_file(file) {}
    ~Win32ReadFile() override { ::CloseHandle(m_file); }
    std::int64_t Size() override {
        DWORD high = 0;
        const DWORD low = ::GetFileSize(m_file, &high);
        if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return -1;
        return (static_cast<std::int64_t>(high) << 32) | low;
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        DWORD got = 0;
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
    char buffer[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryA(MAX_PATH, buffer);
    // 0 is a failure; a result of MAX_PATH or more is the size a longer
    // directory needs, and such a directory is refused as unreadable.
    if (length == 0 || length >= MAX_PATH) return false;
    directory.assign(buffer, length);
    return true;
}

std::unique_ptr<fw::IFileSearch> Win32FileApi::FindFile(const CString& pattern) {
    // The search takes patterns of at most MAX_PATH - 1 characters.
    m_failure = fw::FileFailure();
    if (pattern.size() >= MAX_PATH) return nullptr;
    WIN32_FIND_DATAA data;
    const HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        m_failure = FailureOf(::GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32Search>(find, data);
}

std::unique_ptr<fw::IReadFile> Win32FileApi::OpenForRead(const CString& path) {
    // Other programs may read the file meanwhile, but not write it.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    m_failure = fw::FileFailure();
    if (file == INVALID_HANDLE_VALUE) {
        m_failure = FailureOf(::GetLastError());
        return nullptr;
    }
    return std::make_unique<Win32ReadFile>(file);
}

}  // namespace win32
