/*
 * Reads a release manifest, a JSON object with a release name and a list of command sets by file
 * name and SHA-256, and looks sets up in it. The file is read up to a size limit, parsed to a JSON
 * tree, and checked for shape from the root down to each entry. The first thing wrong ends the
 * work with a reason, mostly led by its place in the text. Hashes are kept in lower case and file
 * names are compared without case, in the duplicate check as in the lookup.
 */
#include "cli/run/release_manifest.h"

#include <cstdint>
#include <memory>

#include "cli/base/options.h"
#include "cli/base/printable.h"
#include "codec/hex.h"
#include "codec/json_reader.h"
#include "framework/text.h"

namespace cli {

namespace {

using codec::JsonValue;

// Leads a reason with the position in the manifest, so the message points to the value at fault.
std::string At(const codec::JsonPlace& place) {
    return codec::PlaceText(place) + ": ";
}

const char* KindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null:
            return "null";
        case JsonValue::Kind::Boolean:
            return "true or false";
        case JsonValue::Kind::Number:
            return "a number";
        case JsonValue::Kind::String:
            return "a string";
        case JsonValue::Kind::Array:
            return "an array";
        case JsonValue::Kind::Object:
            return "an object";
    }
    return "a value";
}

// False, with the reason, when `value` (`what` names it) is not of `kind`.
bool IsA(const JsonValue& value, JsonValue::Kind kind, const std::string& what, std::string& why) {
    if (value.kind == kind) return true;
    why = At(value.place) + what + " is " + KindName(value.kind) + ", not " + KindName(kind);
    return false;
}

// A key the shape does not know would be a constraint dropped unseen (a
// misspelt "sha256" would leave a set listed with no hash): it is refused.
bool OnlyKeys(const JsonValue& object, const std::vector<std::string>& known,
              const std::string& where, const std::string& takes, std::string& why) {
    for (const JsonValue::Member& member : object.members) {
        bool ok = false;
        for (const std::string& key : known) ok = ok || member.key == key;
        if (!ok) {
            why = At(member.place) + where + "unknown key \"" + Printable(member.key) + "\" (" +
                  takes + ")";
            return false;
        }
    }
    return true;
}

// Checks in order the entry's kind, its keys, their presence and their values. The set may be
// partly filled on false; the caller then drops it.
bool ParseEntry(const JsonValue& entry, std::size_t index, ReleasedSet& set, std::string& why) {
    const std::string where = "sets[" + std::to_string(index) + "]";
    if (!IsA(entry, JsonValue::Kind::Object, where, why)) return false;
    if (!OnlyKeys(entry, {"file", "sha256"}, where + ": ",
                  "an entry of \"sets\" takes \"file\" and \"sha256\"", why))
        return false;
    const JsonValue* file = entry.Find("file");
    const JsonValue* sha256 = entry.Find("sha256");
    if (file == nullptr || sha256 == nullptr) {
        // With both keys missing, "file" is the one named.
        why = At(entry.place) + where + " has no \"" + (file == nullptr ? "file" : "sha256") + "\"";
        return false;
    }
    if (!IsA(*file, JsonValue::Kind::String, where + ".file", why)) return false;
    if (!IsA(*sha256, JsonValue::Kind::String, where + ".sha256", why)) return false;
    set.file = file->text;
    // Both kinds of slash are refused on every platform, so a manifest is judged the same wherever
    // it is read.
    if (set.file.empty() || set.file.find_first_of("/\\") != std::string::npos) {
        why = At(file->place) + where + ".file is \"" + Printable(set.file) +
              "\": it takes a command set's file name, not a path";
        return false;
    }
    // Lower case is stored so that two spellings of one hash compare equal later, while the
    // message below quotes the text as it was written.
    set.sha256.clear();
    for (const char c : sha256->text) set.sha256 += fw::AsciiLower(c);
    bool hex = set.sha256.size() == 64;
    for (const char c : set.sha256) hex = hex && codec::IsHexDigit(c);
    if (!hex) {
        why = At(sha256->place) + where + ".sha256 is \"" + Printable(sha256->text) +
              "\": it takes the 64 hex digits of a SHA-256";
        return false;
    }
    return true;
}

}  // namespace

// The manifest is cleared first and filled on the way, so after false it may already hold the
// release and some sets; it counts only on true.
bool ParseReleaseManifest(const std::string& text, ReleaseManifest& manifest, std::string& why) {
    manifest = ReleaseManifest();
    JsonValue root;
    if (!codec::ReadJson(text, root, why)) {
        why = "not JSON: " + Printable(why);
        return false;
    }
    if (!IsA(root, JsonValue::Kind::Object, "the manifest", why)) return false;
    if (!OnlyKeys(root, {"release", "sets"}, "", "a manifest takes \"release\" and \"sets\"", why))
        return false;
    const JsonValue* release = root.Find("release");
    const JsonValue* sets = root.Find("sets");
    if (release == nullptr || sets == nullptr) {
        why = std::string("the manifest has no \"") + (release == nullptr ? "release" : "sets") +
              "\"";
        return false;
    }
    if (!IsA(*release, JsonValue::Kind::String, "\"release\"", why)) return false;
    // The release name has to pass the same check as a record's names; an empty answer means
    // nothing is wrong.
    const std::string wrong = CheckRecordName(release->text, "\"release\"");
    if (!wrong.empty()) {
        why = At(release->place) + wrong;
        return false;
    }
    manifest.release = release->text;
    if (!IsA(*sets, JsonValue::Kind::Array, "\"sets\"", why)) return false;
    // An empty list is refused, so an accepted manifest has at least one set.
    if (sets->items.empty()) {
        why = At(sets->place) + "\"sets\" lists no command set";
        return false;
    }
    for (std::size_t i = 0; i < sets->items.size(); ++i) {
        ReleasedSet set;
        if (!ParseEntry(sets->items[i], i, set, why)) return false;
        // One file twice with one hash says nothing new; with two, the
        // manifest contradicts itself.
        bool again = false;
        for (const ReleasedSet& before : manifest.sets) {
            // Names that differ only in case are one file here. This matches FindReleasedSet,
            // which could otherwise meet two entries for one name and take whichever came first.
            if (!fw::EqualNoCase(before.file, set.file)) continue;
            if (before.sha256 != set.sha256) {
                why = At(sets->items[i].place) + "sets[" + std::to_string(i) + "] lists \"" +
                      Printable(set.file) + "\" with SHA-256 " + set.sha256 +
                      ", an entry before it with " + before.sha256;
                return false;
            }
            again = true;
        }
        if (!again) manifest.sets.push_back(set);
    }
    return true;
}

// Opens, reads and parses in one call; why carries the reason of whichever step failed.
bool ReadReleaseManifest(fw::IFileApi& files, const CString& path, ReleaseManifest& manifest,
                         std::string& why) {
    const std::unique_ptr<fw::IReadFile> file = files.OpenForRead(path);
    if (!file) {
        const fw::FileFailure failure = files.LastFailure();
        why = failure.text.empty() ? std::string("it cannot be read") : Printable(failure.text);
        return false;
    }
    const char* const tooLarge = "larger than 1 MiB: no release manifest";
    // The stated size only saves reading a file that is plainly too large. The check in the loop
    // decides.
    const std::int64_t size = file->Size();
    if (size > static_cast<std::int64_t>(kReleaseManifestLimit)) {
        why = tooLarge;
        return false;
    }
    // Read to its end, whatever its size said, but never past the limit.
    std::string text;
    std::uint8_t buffer[8192];
    for (;;) {
        const std::size_t got = file->Read(buffer, sizeof buffer);
        if (got == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), got);
        // Tested after each piece, so the text passes the limit by at most one buffer before it is
        // refused. A file of exactly the limit is accepted.
        if (text.size() > kReleaseManifestLimit) {
            why = tooLarge;
            return false;
        }
    }
    return ParseReleaseManifest(text, manifest, why);
}

// The result points into the manifest's own list: it holds only while the manifest lives and its
// sets are unchanged. Null means the name is not listed.
const ReleasedSet* FindReleasedSet(const ReleaseManifest& manifest, const CString& diskName) {
    for (const ReleasedSet& set : manifest.sets)
        if (fw::EqualNoCase(set.file, diskName)) return &set;
    return nullptr;
}

}  // namespace cli
