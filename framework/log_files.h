#pragma once
// Files that keep records, one line each, for the download log: a record is
// in the file whole, on disk, or not at all. Each append opens the path
// anew, so that a log renamed or removed meanwhile (rotated) is followed.

#include <string>

#include "framework/types.h"

namespace fw {

class ILogFiles {
public:
    virtual ~ILogFiles() = default;
    // Whether `path` can keep records: a regular file, or none yet (it is made
    // then); anything else (a device, a FIFO, a folder) is refused without
    // waiting on it. `whole` is the path to append to later, whatever the
    // working directory is by then. False with the reason.
    virtual bool Prepare(const CString& path, CString& whole, std::string& why) = 0;
    // Appends `line` (ending in a line feed) on a line of its own, on disk
    // when this returns true. False with the reason, and the file then holds
    // no part of the line.
    virtual bool Append(const CString& whole, const std::string& line, std::string& why) = 0;
};

}  // namespace fw
