#pragma once
// The download log's file through the W calls, its name in UTF-8 (as
// flashlyn-cli spells names): opened anew for each record;
// device names (COM1, NUL, CON, \\.\ paths, pipes) refused without opening
// them, and whatever opens as no disk file; the record written at once under
// a lock of the whole file (LockFileEx) that other Flashlyns on the same log
// wait for, flushed to disk, and cut off again when the disk did not take
// all of it.

#include "framework/log_files.h"

namespace win32 {

// Whether the system opens `path` as a device rather than a file.
bool NamesADevice(const CString& path);

class Win32LogFiles : public fw::ILogFiles {
public:
    bool Prepare(const CString& path, CString& whole, std::string& why) override;
    bool Append(const CString& whole, const std::string& line, std::string& why) override;
};

}  // namespace win32
