#include "cli/exit_status.h"

namespace cli {

namespace {

struct MessageStatus {
    const char* prefix;
    const char* suffix;  // empty: the text is `prefix` exactly
    int status;
};

// The texts as the program shows them; the loader's missing-file text
// carries the file name between its two halves.
const MessageStatus kMessages[] = {
    {"No USB interface detected !", "", kExitNoDevice},
    {"No command set in the current fold!", "", kExitNoCommandSet},
    {"The firmware file: <", "> is NOT in the directory !!", kExitLoadFailed},
    {"Zera length of file, or too large file !", "", kExitLoadFailed},
    {"Too many lines in the firmware file !", "", kExitLoadFailed},
    {"Can't open the communication port", "", kExitPortFailed},
    {"Data writing error!\nCheck the communication port please.", "", kExitWriteFailed},
    {"power off and power on the device,\nand then,  restart downloading !", "", kExitStopped},
    {"Firmware downloading completed !", "", kExitCompleted},
};

bool EndsWith(const CString& text, const CString& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<int> StatusOfMessage(const CString& text) {
    for (const MessageStatus& m : kMessages) {
        const CString prefix = m.prefix;
        const CString suffix = m.suffix;
        if (suffix.empty()) {
            if (text == prefix) return m.status;
        } else if (text.size() >= prefix.size() + suffix.size() && text.rfind(prefix, 0) == 0 &&
                   EndsWith(text, suffix)) {
            return m.status;
        }
    }
    return std::nullopt;
}

std::optional<int> StatusOfMessages(const std::vector<CString>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (auto status = StatusOfMessage(*it)) return status;
    return std::nullopt;
}

}  // namespace cli
