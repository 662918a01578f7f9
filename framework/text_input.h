#pragma once
// Text that comes from outside the program's loop while it runs: the lines
// of a barcode scanner, typed into the terminal (a keyboard wedge) or sent
// by a serial scanner. Read without blocking; a platform's source wakes its
// timer host's wait when text comes, as word of a device does.

#include <string>

namespace fw {

class ITextInput {
public:
    virtual ~ITextInput() = default;
    // The bytes that came since the last call, in order, as they came; ""
    // when none did. Never waits.
    virtual std::string Take() = 0;
    // Whether no more text will come (end of file, the scanner unplugged),
    // with the system's reason in `why` ("" for a plain end of file).
    virtual bool Ended(std::string& why) = 0;
};

}  // namespace fw
