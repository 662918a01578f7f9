#pragma once
// A file system in memory: folders and files under one root, with a working
// directory among them. It behaves the same on every platform (names are
// case-sensitive and may hold any byte but the separator), so that a test of
// the front end's file handling gives one answer on POSIX and on Windows.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/files.h"

namespace fake {

class MemoryFiles : public fw::IFileApi {
public:
    // The folder the working directory starts in.
    static const CString kRoot;

    MemoryFiles();

    // A `name` is taken from the working directory, unless it is a whole path
    // (the root or below it); its folder must be there.
    void Write(const CString& name, const std::string& bytes);
    void MakeFolder(const CString& name);
    void Remove(const CString& name);
    // Removes the folder `name` and all it holds. A working directory in it
    // goes with it, as on POSIX: it has no path any more, even once a folder
    // of that name is made again, which is another folder.
    void RemoveFolder(const CString& name);
    // The whole path of `name`.
    CString Path(const CString& name) const;
    // The folder or file `name` cannot be read, as without the permission.
    void Deny(const CString& name);
    // Makes the folder `dir` the working directory; false, with the reason,
    // when there is no such folder.
    bool ChangeDirectory(const CString& dir, std::string& why);

    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override;
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override;
    fw::FileFailure LastFailure() const override { return m_failure; }

private:
    std::set<CString> m_denied;  // whole paths
    fw::FileFailure m_failure;
    CString m_current;
    bool m_currentGone = false;  // the working directory was removed
    std::set<CString> m_folders;
    std::map<CString, std::string> m_files;  // by whole path
};

}  // namespace fake
