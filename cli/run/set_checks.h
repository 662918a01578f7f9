#pragma once
// The checks of a command set before the erase: its file read once, the
// loader given those very bytes, the review of what it kept, and the
// findings that refuse a download unless --force sends it as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/platform.h"
#include "cli/drive/dialog_driver.h"
#include "cmdset/firmware_review.h"

namespace cli {

struct LoadedFile {
    std::vector<std::uint8_t> bytes;  // as read, and as the loader loaded them
    FirmwareReview review;
};

// "flashlyn-cli: NAME: Permission denied" for a file that is there but
// cannot be read, which the dialog calls missing; empty for one that is
// missing indeed.
std::string UnreadableLine(const CString& name, const fw::FileFailure& failure);

// Reads the file of `row` once, has the loader load those very bytes, and
// reviews them; none when the loader refused the file (its message shown).
std::optional<LoadedFile> LoadAndReview(Platform& platform, DialogDriver& dialog, int row);

// Says what the review of `file` (printable) found; false when that refuses
// the download. `refusal`: the findings in one line, for the log.
bool RefuseOrForce(Platform& platform, const std::string& file, const FirmwareReview& review,
                   bool force, std::string& refusal);

}  // namespace cli
