/*
 * Compares and upper-cases text byte by byte; the comparisons fold both sides through one helper
 * as they go, so no lower-cased copies are made.
 */
#include "framework/text.h"

#include <algorithm>

namespace fw {

namespace {
unsigned char Folded(char c) {
    return static_cast<unsigned char>(AsciiLower(c));
}
}  // namespace

CString UpperCase(CString text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

bool EqualNoCase(const CString& a, const CString& b) {
    return a.size() == b.size() && BeginsNoCase(a, b);
}

bool LessNoCase(const CString& a, const CString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Folded(x) < Folded(y); });
}

bool BeginsNoCase(const CString& text, const CString& prefix) {
    // std::equal reads as many bytes of `text` as `prefix` has, so a longer prefix must be turned
    // away first.
    if (prefix.size() > text.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char x, char y) { return Folded(x) == Folded(y); });
}

}  // namespace fw
