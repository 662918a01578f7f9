#pragma once
// The file system as the program uses it: the working directory, a directory
// search, and reading one file.

#include <cstdint>
#include <memory>

#include "framework/types.h"

namespace fw {

// Separator between a directory and a name in a path.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// One directory search, entries in the order the file system gives them.
class IFileSearch {
public:
    virtual ~IFileSearch() = default;
    // Advances to the next entry; returns whether a further entry follows it.
    virtual bool FindNextFile() = 0;
    virtual CString GetFileName() const = 0;
};

// A file open for reading.
class IReadFile {
public:
    virtual ~IReadFile() = default;
    // Size in bytes, or -1 when it cannot be told.
    virtual std::int64_t Size() = 0;
    // Reads up to `capacity` raw bytes from the current position; 0 at the end.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity) = 0;
};

// Why the last FindFile or OpenForRead failed.
struct FileFailure {
    enum class Cause {
        None,     // it did not fail, or the system gave no reason
        Missing,  // no such file or folder
        Denied,   // no permission to read it
        Other,    // anything else: `text` says what
    };
    Cause cause = Cause::None;
    CString text;  // the system's own words ("Permission denied")
};

class IFileApi {
public:
    virtual ~IFileApi() = default;
    // False when the working directory cannot be read in full.
    virtual bool GetCurrentDirectory(CString& directory) = 0;
    // Starts a search for `pattern` (directory, separator, "*.*"); nullptr when
    // nothing is found or the pattern is refused.
    virtual std::unique_ptr<IFileSearch> FindFile(const CString& pattern) = 0;
    // Opens a file for reading, sharing it with readers only; nullptr on failure.
    virtual std::unique_ptr<IReadFile> OpenForRead(const CString& path) = 0;
    // Why the last FindFile or OpenForRead found nothing; Cause::None after
    // one that succeeded, or where the platform does not say.
    virtual FileFailure LastFailure() const { return {}; }
};

IFileApi& FileApi();
IFileApi* SetFileApi(IFileApi* api);

// The directory search with the walk of a file finder: FindFile, then
// FindNextFile before each entry.
class CFileFind {
public:
    bool FindFile(const CString& pattern);
    bool FindNextFile();
    CString GetFileName() const;
    void Close();

private:
    std::unique_ptr<IFileSearch> m_search;
};

}  // namespace fw
