#pragma once
// The file system through Win32 calls: the A calls for the dialog, the W
// calls with UTF-8 names for flashlyn-cli (see NameCoding). Either way the
// search pattern and the working directory hold fewer than MAX_PATH
// characters.

#include "framework/files.h"
#include "platform/win32/wide_names.h"

namespace win32 {

class Win32FileApi : public fw::IFileApi {
public:
    explicit Win32FileApi(NameCoding coding = NameCoding::Ansi) : m_coding(coding) {}
    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override;
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override;
    fw::FileFailure LastFailure() const override { return m_failure; }

private:
    NameCoding m_coding;
    fw::FileFailure m_failure;
};

}  // namespace win32
