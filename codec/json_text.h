#pragma once
// The JSON text the program writes by hand.

#include <string>

namespace codec {

// A JSON string literal of `text`: quotes and backslashes escaped, line
// feed, tab and carriage return as \n, \t, \r; UTF-8 text as it is; every
// other control character, DEL and each byte that is not UTF-8 as \u00xx of
// its value.
std::string JsonString(const std::string& text);

}  // namespace codec
