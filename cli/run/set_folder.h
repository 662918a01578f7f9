#pragma once
// The folder of the command sets, held by its path. The dialog lists and
// loads its command sets from the working directory; a station starts a
// dialog for each display, and a folder removed and made again under the
// same path (a new firmware release put in place) is another folder than
// the working directory the run entered. So the run takes the directory's
// path once, when it entered it, and every later look goes by that path,
// as each record of the log goes to the log's path.

#include <memory>

#include "framework/files.h"

namespace cli {

class SetFolder : public fw::IFileApi {
public:
    explicit SetFolder(fw::IFileApi& platform) : m_platform(platform) {}

    // Takes the working directory's path now. When it cannot be read, each
    // look asks the working directory, as without this.
    void Hold();

    // The path held, else the working directory.
    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override {
        return m_platform.FindFile(pattern);
    }
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override {
        return m_platform.OpenForRead(path);
    }
    fw::FileFailure LastFailure() const override { return m_platform.LastFailure(); }

private:
    fw::IFileApi& m_platform;
    CString m_path;  // empty: none held
};

}  // namespace cli
