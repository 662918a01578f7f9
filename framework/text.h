#pragma once
// The one case rule of the program: ASCII letters only. Bytes of 0x80 and
// above are left as they are, whatever the locale, so every platform lists,
// sorts and matches names alike.

#include "framework/types.h"

namespace fw {

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

CString UpperCase(CString text);
bool EqualNoCase(const CString& a, const CString& b);
// Byte order of the lower-cased texts, bytes taken as unsigned.
bool LessNoCase(const CString& a, const CString& b);
bool BeginsNoCase(const CString& text, const CString& prefix);

}  // namespace fw
