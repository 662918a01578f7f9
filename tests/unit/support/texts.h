#pragma once
// The dialog's texts as the tests compare with them: always the program's
// own message table, so that a test never holds a copy of a text. The one
// test of the wording itself is message_table_test.cpp.

#include <string>

#include "app/messages.h"

namespace support {

// A message as flashlyn-cli writes it to standard error: its text and a line feed.
inline std::string MessageLine(MessageId id, const CString& fileName = CString()) {
    return MessageText(id, fileName) + "\n";
}

}  // namespace support
