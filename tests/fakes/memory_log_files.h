#pragma once
// The download log's files in memory, on a disk with little room: a record
// that does not fit is refused whole, as the platform's files promise.

#include <cstddef>
#include <limits>
#include <map>
#include <string>

#include "framework/log_files.h"

namespace fake {

class MemoryLogFiles : public fw::ILogFiles {
public:
    bool Prepare(const CString& path, CString& whole, std::string& why) override {
        whole = "/logs/" + path;
        why.clear();
        files[whole];
        return true;
    }
    bool Append(const CString& whole, const std::string& line, std::string& why) override {
        if (line.size() > room) {
            why = "No space left on device";
            return false;
        }
        room -= line.size();
        files[whole] += line;
        return true;
    }

    std::map<CString, std::string> files;                        // by whole path
    std::size_t room = std::numeric_limits<std::size_t>::max();  // bytes the disk still takes
};

}  // namespace fake
