#pragma once
// The file system through Win32 calls.

#include "framework/files.h"

namespace win32 {

class Win32FileApi : public fw::IFileApi {
public:
    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override;
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override;
};

}  // namespace win32
