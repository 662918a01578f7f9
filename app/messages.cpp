#include "app/messages.h"

#include "framework/dialog.h"

namespace {

struct MessageEntry {
    MessageId id;
    const char* text;  // the text, or its part before the file name
    const char* tail;  // the part after the file name; nullptr: no file name
    Outcome outcome;
};

// The texts exactly as the operator has always read them, and one more in
// their style for a file that would erase the display and write nothing.
const MessageEntry kMessages[] = {
    {MSG_NO_INTERFACE, "No USB interface detected !", nullptr, Outcome::NoDevice},
    {MSG_NO_COMMAND_SET, "No command set in the current fold!", nullptr, Outcome::NoCommandSet},
    {MSG_FILE_MISSING, "The firmware file: <", "> is NOT in the directory !!", Outcome::LoadFailed},
    {MSG_FILE_SIZE, "Zera length of file, or too large file !", nullptr, Outcome::LoadFailed},
    {MSG_TOO_MANY_LINES, "Too many lines in the firmware file !", nullptr, Outcome::LoadFailed},
    {MSG_NO_FIRMWARE_LINES, "The firmware file: <", "> holds no firmware lines !",
     Outcome::LoadFailed},
    {MSG_OPEN_FAILED, "Can't open the communication port", nullptr, Outcome::OpenFailed},
    {MSG_WRITE_FAILED, "Data writing error!\nCheck the communication port please.", nullptr,
     Outcome::WriteFailed},
    {MSG_STOPPED, "power off and power on the device,\nand then,  restart downloading !", nullptr,
     Outcome::Stopped},
    {MSG_COMPLETED, "Firmware downloading completed !", nullptr, Outcome::Completed},
};

const MessageEntry* Find(unsigned id) {
    for (const MessageEntry& entry : kMessages)
        if (entry.id == id) return &entry;
    return nullptr;
}

}  // namespace

CString MessageText(MessageId id, const CString& fileName) {
    const MessageEntry& entry = *Find(id);
    if (entry.tail == nullptr) return entry.text;
    return entry.text + fileName + entry.tail;
}

void ShowMessage(MessageId id, const CString& fileName) {
    fw::AfxMessageBox(MessageText(id, fileName), id);
}

std::optional<Outcome> OutcomeOfMessage(unsigned id) {
    const MessageEntry* entry = Find(id);
    if (entry == nullptr) return std::nullopt;
    return entry->outcome;
}

std::optional<CString> FileNameInMessage(unsigned id, const CString& text) {
    const MessageEntry* entry = Find(id);
    if (entry == nullptr || entry->tail == nullptr) return std::nullopt;
    const CString head = entry->text, tail = entry->tail;
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
        return std::nullopt;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}
