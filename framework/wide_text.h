#pragma once
// UTF-8 and UTF-16, for the system calls that take names in UTF-16 (the
// wide calls of Windows). A name a Windows file system holds need not be
// valid UTF-16: an unpaired surrogate is a legal name there. Such a unit is
// kept as the three bytes it would encode to (the WTF-8 form), so that a name
// read from the system goes back to it unchanged; Printable shows those
// bytes escaped.

#include <string>
#include <string_view>

#include "framework/types.h"

namespace fw {

// `text` in UTF-16. Each byte that begins no valid sequence (a stray
// continuation byte, a cut or overlong sequence, a value past U+10FFFF)
// becomes U+FFFD; three-byte surrogates come back as those units.
std::u16string Utf16FromUtf8(std::string_view text);

// `text` in UTF-8; a surrogate without its partner as its three bytes.
CString Utf8FromUtf16(std::u16string_view text);

}  // namespace fw
