#pragma once
// A strict reader of small JSON texts that people write by hand, such as a
// release manifest: no comments, no trailing commas, no key twice in one
// object, UTF-8 text only, nesting bounded. Every value keeps where it
// begins, so that a check of the shape can say where it went wrong.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace codec {

// A place in the text, both counted from 1; a column counts bytes.
struct JsonPlace {
    std::size_t line = 1;
    std::size_t column = 1;
};

// "line L, column C".
std::string PlaceText(const JsonPlace& place);

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    JsonPlace place;
    bool boolean = false;
    std::string text;              // a string's UTF-8 text, or a number as written
    std::vector<JsonValue> items;  // an array's
    // An object's members in the order written, each with where its key begins.
    struct Member;
    std::vector<Member> members;

    // The member `key`; null when there is none (or this is no object).
    const JsonValue* Find(const std::string& key) const;
};

struct JsonValue::Member {
    std::string key;
    JsonPlace place;
    JsonValue value;
};

// Arrays and objects nest at most this deep (the outermost is depth 1).
constexpr int kJsonMaxDepth = 32;

// Reads `text` as one JSON value (a UTF-8 byte order mark before it is let
// through); false with what is wrong and where, e.g. "line 3, column 9:
// expected ',' or '}'".
bool ReadJson(const std::string& text, JsonValue& value, std::string& error);

}  // namespace codec
