// Fuzz entry for the release manifest and the strict JSON reader under it.
// Any bytes: the reader refuses them with a place, or gives strings of UTF-8
// text without NUL; a manifest it takes keeps the shape's rules (a label of
// 1 to 64 characters, sets listed once each with 64 lower-case hex digits),
// and written back as JSON reads as the same manifest.
#include <cstdint>
#include <string>

#include "cli/run/release_manifest.h"
#include "codec/json_reader.h"
#include "codec/json_text.h"
#include "codec/utf8.h"
#include "framework/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool Utf8WithoutNul(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const codec::Utf8Sequence c = codec::DecodeUtf8(text, i);
        if (c.length == 0 || c.code == 0) return false;
        i += c.length;
    }
    return true;
}

void CheckStrings(const codec::JsonValue& value, int depth) {
    FUZZ_CHECK(depth <= codec::kJsonMaxDepth + 1);
    FUZZ_CHECK(Utf8WithoutNul(value.text));
    for (const codec::JsonValue& item : value.items) CheckStrings(item, depth + 1);
    for (const codec::JsonValue::Member& member : value.members) {
        FUZZ_CHECK(Utf8WithoutNul(member.key));
        CheckStrings(member.value, depth + 1);
    }
}

std::string Written(const cli::ReleaseManifest& manifest) {
    std::string text = "{\"release\":" + codec::JsonString(manifest.release) + ",\"sets\":[";
    for (std::size_t i = 0; i < manifest.sets.size(); ++i) {
        if (i > 0) text += ',';
        text += "{\"file\":";
        text += codec::JsonString(manifest.sets[i].file);
        text += ",\"sha256\":\"";
        text += manifest.sets[i].sha256;
        text += "\"}";
    }
    return text + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    codec::JsonValue value;
    std::string error;
    if (codec::ReadJson(text, value, error))
        CheckStrings(value, 1);
    else
        FUZZ_CHECK(error.rfind("line ", 0) == 0);

    cli::ReleaseManifest manifest;
    std::string why;
    if (!cli::ParseReleaseManifest(text, manifest, why)) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(!manifest.release.empty() && manifest.release.size() <= 64 * 4);
    FUZZ_CHECK(!manifest.sets.empty());
    for (std::size_t i = 0; i < manifest.sets.size(); ++i) {
        const cli::ReleasedSet& set = manifest.sets[i];
        FUZZ_CHECK(!set.file.empty() && set.file.find_first_of("/\\") == std::string::npos);
        FUZZ_CHECK(set.sha256.size() == 64);
        for (const char c : set.sha256)
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(!fw::EqualNoCase(manifest.sets[j].file, set.file));
        FUZZ_CHECK(cli::FindReleasedSet(manifest, set.file) == &set);
    }
    cli::ReleaseManifest again;
    FUZZ_CHECK(cli::ParseReleaseManifest(Written(manifest), again, why));
    FUZZ_CHECK(again.release == manifest.release && again.sets.size() == manifest.sets.size());
    for (std::size_t i = 0; i < again.sets.size(); ++i)
        FUZZ_CHECK(again.sets[i].file == manifest.sets[i].file &&
                   again.sets[i].sha256 == manifest.sets[i].sha256);
    return 0;
}
