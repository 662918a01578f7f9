#pragma once
// The download log's file through POSIX calls: opened anew for each record,
// never waiting on what is no regular file; the record written at once
// under an advisory lock (flock) that other Flashlyns on the same log honour,
// synced, and cut off again when the disk did not take all of it.

#include "framework/log_files.h"

namespace posix {

class PosixLogFiles : public fw::ILogFiles {
public:
    bool Prepare(const CString& path, CString& whole, std::string& why) override;
    bool Append(const CString& whole, const std::string& line, std::string& why) override;
};

}  // namespace posix
