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
#include "cli/run/release_manifest.h"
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

// The firmware a line may flash: the SHA-256 of --sha256 ("": any) and the
// sets a release manifest lists (null: any). Both must hold.
struct SetPins {
    std::string sha256;
    const ReleaseManifest* release = nullptr;
};

// Why the command set `diskName`, whose bytes have the SHA-256 `sha256`, is
// not the one pinned, in one line without the program's name ("": it is).
// --force never sends it: it is for the format checks alone. `force`: it
// was given, and the line says it does not count here.
std::string PinRefusal(const CString& diskName, const std::string& sha256, const SetPins& pins,
                       bool force);

}  // namespace cli
