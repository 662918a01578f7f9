#pragma once
// What every port downloads: one command set, read and checked once.

#include <cstdint>
#include <vector>

#include "cmdset/firmware_review.h"
#include "framework/types.h"

namespace cli {

struct DownloadJob {
    CString diskName;  // the file's name as on disk
    std::vector<std::uint8_t> bytes;
    FirmwareReview review;
};

}  // namespace cli
