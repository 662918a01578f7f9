// The rules a secret's file must pass, the same on every platform; the
// facts come from the platform's own reader.

#include <cstdio>

#include "platform/unlock_file.h"

namespace unlock {

namespace {

std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

}  // namespace

std::string FileProblem(const std::string& what, const std::string& path, const FileFacts& facts) {
    const std::string named = what + " '" + path + "'";
    if (facts.link) return named + " is a symbolic link: name the file itself";
    if (!facts.regular) return named + " is not a regular file";
    if (!facts.ownerOk)
        return named + " belongs to user " + std::to_string(facts.owner) +
               ", neither root nor the user running this program: chown it";
    if (!facts.modeKnown) return std::string();
    // As ssh refuses a private key: nobody but its owner may read or change it.
    const std::string fix = " (mode " + Octal(facts.mode) + "): chmod 600 it";
    if (facts.mode & 004) return named + " can be read by others" + fix;
    if (facts.mode & 040) return named + " can be read by its group" + fix;
    if (facts.mode & 002) return named + " can be written by others" + fix;
    if (facts.mode & 020) return named + " can be written by its group" + fix;
    if (facts.mode & 011) return named + " can be run by its group or others" + fix;
    return std::string();
}

bool ParseUnlockText(const std::string& path, const std::string& content, UnlockBytes& text,
                     std::string& why) {
    std::size_t length = content.size();
    if (length > 0 && content[length - 1] == '\n') {
        --length;
        if (length > 0 && content[length - 1] == '\r') --length;
    }
    const std::string named = "the unlock file '" + path + "'";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(content[i]);
        if (c < 0x20 || c > 0x7E) {
            why = named +
                  " holds a character that is not printable ASCII: the unlock text is "
                  "18 printable ASCII characters";
            return false;
        }
    }
    if (length != kUnlockLength) {
        why = named + " holds " + std::to_string(length) +
              " characters: the unlock text is exactly 18 (one line end after them allowed)";
        return false;
    }
    for (std::size_t i = 0; i < kUnlockLength; ++i) text[i] = static_cast<std::uint8_t>(content[i]);
    return true;
}

void Wipe(void* data, std::size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void TakeUnlockContent(UnlockSetting& setting, const std::string& what, char* buffer,
                       std::size_t size, std::size_t got, std::size_t limit) {
    if (setting.why.empty() && got > limit) {
        setting.why = what + " '" + setting.path + "' holds more than " + std::to_string(limit) +
                      " characters: the unlock text is exactly 18";
    } else if (setting.why.empty()) {
        std::string content(buffer, got);
        if (ParseUnlockText(setting.path, content, setting.text, setting.why))
            setting.source = UnlockSetting::Source::File;
        Wipe(content.data(), content.size());
    }
    Wipe(buffer, size);
}

}  // namespace unlock
