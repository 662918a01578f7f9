// The strict JSON reader and the release manifest on it: what each reads,
// and each text it refuses with its reason and place.
#include "cli/run/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/json_reader.h"
#include "tests/fakes/memory_files.h"

namespace {

using codec::JsonValue;

const std::string kHashA = std::string(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string Nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, ReadsStringsWithEveryEscapeAndTheValuesInPlace) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(codec::ReadJson(
        "\xEF\xBB\xBF {\"a\": \"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\",\n"
        "  \"u\": \"\\u00e9\\u20AC\\ud83d\\ude00\xC3\xA9\", \"n\": [-0.5e+3, 0, 12], "
        "\"t\": true, \"f\": false, \"z\": null}",
        v, error))
        << error;
    ASSERT_EQ(v.kind, JsonValue::Kind::Object);
    ASSERT_EQ(v.members.size(), 6u);
    EXPECT_EQ(v.Find("a")->text, "q\"b\\s/\b\f\n\r\t");
    // \u escapes, a surrogate pair among them, become the UTF-8 text.
    EXPECT_EQ(v.Find("u")->text, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9");
    const JsonValue& numbers = *v.Find("n");
    ASSERT_EQ(numbers.items.size(), 3u);
    EXPECT_EQ(numbers.items[0].text, "-0.5e+3");
    EXPECT_EQ(numbers.items[2].text, "12");
    EXPECT_TRUE(v.Find("t")->boolean);
    EXPECT_EQ(v.Find("z")->kind, JsonValue::Kind::Null);
    EXPECT_EQ(v.Find("missing"), nullptr);
    // Places count from 1, after the byte order mark; lines from each line feed.
    EXPECT_EQ(v.place.column, 2u);
    EXPECT_EQ(v.members[1].place.line, 2u);
    EXPECT_EQ(v.members[1].place.column, 3u);
    EXPECT_EQ(v.members[1].value.place.column, 8u);
    EXPECT_TRUE(codec::ReadJson(Nested(codec::kJsonMaxDepth), v, error)) << error;
}

TEST(JsonReader, RefusesEachTextThatIsNotStrictJsonSayingWhereAndWhy) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "line 1, column 1: expected a value, found the end of the text"},
        {"{\"a\": 1,}", "line 1, column 9: expected a key in quotes, found '}'"},
        {"[1, 2,]", "line 1, column 7: expected a value, found ']'"},
        {"[1 2]", "line 1, column 4: expected ',' or ']', found '2'"},
        {"{\"a\" 1}", "line 1, column 6: expected ':' after the key, found '1'"},
        {"{'a': 1}", "line 1, column 2: expected a key in quotes, found '''"},
        {"{\"a\": 1}\n// note", "line 2, column 1: text after the end of the value"},
        {"{\"a\": 1, \"a\": 1}", "line 1, column 10: the key \"a\" is there twice"},
        {"[tru]", "line 1, column 5: not a JSON value: 'true'?"},
        {"[01]", "line 1, column 3: a number does not begin with 0"},
        {"[1.]", "line 1, column 4: expected a digit, found ']'"},
        {"[-]", "line 1, column 3: expected a digit, found ']'"},
        {"[NaN]", "line 1, column 2: expected a value, found 'N'"},
        {"\"a\tb\"", "line 1, column 3: control character 09 in a string (write it as an escape)"},
        {"\"a\\x\"", "line 1, column 3: no such escape: \\x"},
        {"\"\\u12G4\"", "line 1, column 6: expected four hex digits after \\u, found 'G'"},
        {"\"\\ud83d\"", "line 1, column 2: \\uD83D is a high surrogate with no low one after it"},
        {"\"\\ud83d\\u0041\"",
         "line 1, column 2: \\uD83D is a high surrogate with no low one after it"},
        {"\"\\ude00\"", "line 1, column 2: \\uDE00 is a low surrogate with no high one before it"},
        {"\"\\u0000\"", "line 1, column 2: \\u0000: a text holds no NUL"},
        {"\"caf\xE9\"", "line 1, column 5: byte E9 is no UTF-8 text"},
        {"\"abc", "line 1, column 5: the text ends inside a string"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "line 1, column 1: expected a value, found byte EF"},
        {Nested(codec::kJsonMaxDepth + 1), "line 1, column 33: nested deeper than 32 levels"},
        // Far too deep for any stack: refused at the bound, not by a crash.
        {std::string(100000, '['), "line 1, column 33: nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(codec::ReadJson(c.text, v, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Built piece by piece: gcc 12 at -O3 sees a false overlap in "x" + temporary.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    ((text += parts), ...);
    return text;
}

std::string Manifest(const std::string& sets, const std::string& release = "\"2.3\"") {
    return "{\"release\": " + release + ",\n \"sets\": " + sets + "}";
}

std::string Entry(const std::string& file, const std::string& hash) {
    return "{\"file\": \"" + file + "\", \"sha256\": \"" + hash + "\"}";
}

TEST(ReleaseManifest, ReadsTheReleaseAndItsSetsAndFindsThemInAnyCase) {
    cli::ReleaseManifest manifest;
    std::string why;
    // Upper-case digits are the same hash; a file listed twice with one hash
    // is one entry.
    std::string upper = kHashB;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(cli::ParseReleaseManifest(
        Manifest(Cat("[", Entry("USA_V23.C1F", kHashA), ", ", Entry("EUR_V23.C1F", upper), ", ",
                     Entry("eur_v23.c1f", kHashB), "]"),
                 "\"2.3 \\u00e9\""),
        manifest, why))
        << why;
    EXPECT_EQ(manifest.release, "2.3 \xC3\xA9");
    ASSERT_EQ(manifest.sets.size(), 2u);
    EXPECT_EQ(manifest.sets[1].sha256, kHashB);
    const cli::ReleasedSet* usa = cli::FindReleasedSet(manifest, "usa_V23.c1f");
    ASSERT_NE(usa, nullptr);
    EXPECT_EQ(usa->sha256, kHashA);
    EXPECT_EQ(cli::FindReleasedSet(manifest, "USA_V23.C1"), nullptr);
    EXPECT_EQ(cli::FindReleasedSet(manifest, "USA_V22.C1F"), nullptr);
}

TEST(ReleaseManifest, RefusesEveryManifestThatDoesNotSayPlainlyWhatMayBeFlashed) {
    const std::string usa = Entry("USA_V23.C1F", kHashA);
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"release: 2.3", "not JSON: line 1, column 1: expected a value, found 'r'"},
        {"[" + usa + "]", "line 1, column 1: the manifest is an array, not an object"},
        {"{\"sets\": [" + usa + "]}", "the manifest has no \"release\""},
        {"{\"release\": \"2.3\"}", "the manifest has no \"sets\""},
        {Manifest("[" + usa + "]", "2.3"),
         "line 1, column 13: \"release\" is a number, not a string"},
        {Manifest("[" + usa + "]", "\"\""),
         "line 1, column 13: \"release\" takes 1 to 64 characters, not 0"},
        {Manifest("[" + usa + "]", Cat("\"", std::string(65, 'r'), "\"")),
         "line 1, column 13: \"release\" takes 1 to 64 characters, not 65"},
        {Manifest("[" + usa + "]", "\"2.3\\n\""),
         "line 1, column 13: \"release\" takes no control character, as in '2.3\\n'"},
        {Manifest("[]"), "line 2, column 10: \"sets\" lists no command set"},
        {Manifest(usa), "line 2, column 10: \"sets\" is an object, not an array"},
        {Manifest("[\"USA_V23.C1F\"]"), "line 2, column 11: sets[0] is a string, not an object"},
        {Manifest("[{\"sha256\": \"" + kHashA + "\"}]"),
         "line 2, column 11: sets[0] has no \"file\""},
        {Manifest("[" + usa + ", {\"file\": \"EUR_V23.C1F\"}]"),
         "line 2, column 114: sets[1] has no \"sha256\""},
        {Manifest("[{\"file\": 7, \"sha256\": \"" + kHashA + "\"}]"),
         "line 2, column 20: sets[0].file is a number, not a string"},
        {Manifest(Cat("[", Entry("", kHashA), "]")),
         "line 2, column 20: sets[0].file is \"\": it takes a command set's file name, not a path"},
        {Manifest(Cat("[", Entry("fw/USA_V23.C1F", kHashA), "]")),
         "line 2, column 20: sets[0].file is \"fw/USA_V23.C1F\": it takes a command set's file "
         "name, not a path"},
        {Manifest(Cat("[", Entry("USA_V23.C1F", kHashA.substr(1)), "]")),
         Cat("line 2, column 45: sets[0].sha256 is \"", kHashA.substr(1),
             "\": it takes the 64 hex digits of a SHA-256")},
        {Manifest(Cat("[", Entry("USA_V23.C1F", kHashA.substr(1) + "g"), "]")),
         Cat("line 2, column 45: sets[0].sha256 is \"", kHashA.substr(1),
             "g\": it takes the 64 hex digits of a SHA-256")},
        // A misspelt key never drops what it was meant to say.
        {Manifest("[{\"file\": \"USA_V23.C1F\", \"sha265\": \"" + kHashA + "\"}]"),
         "line 2, column 35: sets[0]: unknown key \"sha265\" (an entry of \"sets\" takes \"file\" "
         "and \"sha256\")"},
        {"{\"release\": \"2.3\", \"set\": [" + usa + "]}",
         "line 1, column 20: unknown key \"set\" (a manifest takes \"release\" and \"sets\")"},
        {Manifest("[" + usa + ", " + Entry("usa_v23.c1f", kHashB) + "]"),
         "line 2, column 114: sets[1] lists \"usa_v23.c1f\" with SHA-256 " + kHashB +
             ", an entry before it with " + kHashA},
        {"{\"release\": \"2.3\", \"release\": \"2.4\", \"sets\": [" + usa + "]}",
         "not JSON: line 1, column 20: the key \"release\" is there twice"},
    };
    for (const auto& c : cases) {
        cli::ReleaseManifest manifest;
        std::string why;
        EXPECT_FALSE(cli::ParseReleaseManifest(c.text, manifest, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(ReleaseManifest, IsReadFromItsFileUpToOneMebibyte) {
    fake::MemoryFiles files;
    const std::string good = Manifest(Cat("[", Entry("USA_V23.C1F", kHashA), "]"));
    files.Write("release.json", good);
    // Blanks are JSON: the largest manifest is the limit itself.
    files.Write("full.json", good + std::string(cli::kReleaseManifestLimit - good.size(), ' '));
    files.Write("over.json", good + std::string(cli::kReleaseManifestLimit - good.size() + 1, ' '));
    files.Write("denied.json", good);
    files.Deny("denied.json");
    cli::ReleaseManifest manifest;
    std::string why;
    EXPECT_TRUE(cli::ReadReleaseManifest(files, "release.json", manifest, why)) << why;
    EXPECT_EQ(manifest.release, "2.3");
    EXPECT_TRUE(cli::ReadReleaseManifest(files, "full.json", manifest, why)) << why;
    const struct {
        const char* path;
        const char* why;
    } refused[] = {{"over.json", "larger than 1 MiB: no release manifest"},
                   {"denied.json", "Permission denied"},
                   {"missing.json", "No such file or directory"}};
    for (const auto& c : refused) {
        EXPECT_FALSE(cli::ReadReleaseManifest(files, c.path, manifest, why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
}

}  // namespace
