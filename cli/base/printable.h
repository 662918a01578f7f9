#pragma once
// Text from outside the program (file and display names, option values, the
// dialog's texts that hold a file name) made safe for a terminal: it is shown,
// never obeyed. Everything flashlyn-cli prints that it did not write itself
// goes through here.

#include <string>
#include <string_view>

#include "framework/types.h"

namespace cli {

// `text` with every byte a terminal could take for a command written out:
// \n, \r, \t, and \xNN (two lower-case hex digits) for the other control
// characters (below 0x20, and 0x7F) and for bytes of 0x80 and above that are
// not UTF-8 text, or that encode a C1 control (U+0080-U+009F) or a bidi
// control (U+202A-U+202E, U+2066-U+2069). UTF-8 text passes unchanged; so
// does the backslash, which Windows paths are full of.
std::string Printable(std::string_view text);

// A message the main window showed, with id `helpId`: the file name inside
// it made Printable, the message's own text (line feeds included) as it is.
// Any other text is made Printable line by line.
std::string PrintableMessage(unsigned helpId, const CString& text);

}  // namespace cli
