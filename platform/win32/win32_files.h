#pragma once
// The file system through Win32 calls.

#include "framework/files.h"

namespace win32 {

class Win32FileApi : public fw::IFileApi {
public:
    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override;
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override;
    fw::FileFailure LastFailure() const override { return m_failure; }

private:
    fw::FileFailure m_failure;
};

}  // namespace win32
