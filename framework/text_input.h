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

// A source that gathers what came into a buffer of its own on each call: a
// platform's source gives Read(), which appends to m_pending and, at the
// end, sets m_ended and m_why.
class BufferedTextInput : public ITextInput {
public:
    std::string Take() override {
        Read();
        std::string taken;
        taken.swap(m_pending);
        return taken;
    }
    bool Ended(std::string& why) override {
        Read();
        // Text read but not yet taken still comes.
        if (!m_ended || !m_pending.empty()) return false;
        why = m_why;
        return true;
    }

protected:
    virtual void Read() = 0;
    std::string m_pending;
    bool m_ended = false;
    std::string m_why;
};

}  // namespace fw
