#pragma once
// The release manifest (--release FILE): the command sets engineering
// released, each with its SHA-256, under the release's label. A line flashes
// only what it lists; operators run it, never edit it, so it is read
// strictly: anything it does not say plainly stops the program.
//
//   {"release": "2.3",
//    "sets": [{"file": "USA_V23.C1F", "sha256": "<64 hex digits>"}, ...]}

#include <cstddef>
#include <string>
#include <vector>

#include "framework/files.h"
#include "framework/types.h"

namespace cli {

struct ReleasedSet {
    std::string file;    // the command set's file name, compared in any case
    std::string sha256;  // 64 lower-case hex digits
};

struct ReleaseManifest {
    std::string release;  // the label, 1 to 64 printable characters
    std::vector<ReleasedSet> sets;
};

// A manifest is small: a larger file is no manifest.
constexpr std::size_t kReleaseManifestLimit = 1024 * 1024;

// Reads the manifest's text; false with the reason (where in the text, and
// which key or entry).
bool ParseReleaseManifest(const std::string& text, ReleaseManifest& manifest, std::string& why);

// Reads the manifest at `path` through `files`; false with the reason.
bool ReadReleaseManifest(fw::IFileApi& files, const CString& path, ReleaseManifest& manifest,
                         std::string& why);

// The entry of the command set named `diskName` (in any case); null: not listed.
const ReleasedSet* FindReleasedSet(const ReleaseManifest& manifest, const CString& diskName);

}  // namespace cli
