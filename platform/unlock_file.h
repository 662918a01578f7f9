#pragma once
// The unlock text of a line PC, read at start from a file that only its
// owner can read, so that one build serves every line and the secret is not
// in the program. flashlyn-cli and vk2200-sim read the same file. Nothing
// here ever puts the text into a message: a reason names the file alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace unlock {

constexpr std::size_t kUnlockLength = 18;
using UnlockBytes = std::array<std::uint8_t, kUnlockLength>;

// Names the file the text comes from, else the build's setting.
constexpr const char kUnlockFileVariable[] = "FLASHLYN_UNLOCK_FILE";

// What the system tells of a file that is to hold a secret.
struct FileFacts {
    bool link = false;    // a symbolic link (refused: name the file itself)
    bool regular = true;  // a regular file, not a folder, FIFO or device
    bool ownerOk = true;  // owned by root or by the user running the program
    unsigned long owner = 0;
    bool modeKnown = true;  // the permission bits mean something here (POSIX)
    unsigned mode = 0600;   // the permission bits
};

// Why a file with `facts` may not hold a secret, naming it as `what` at
// `path` ("the unlock file"); "" when it may.
std::string FileProblem(const std::string& what, const std::string& path, const FileFacts& facts);

// The unlock text in `content`: exactly 18 printable ASCII characters, one
// line feed (or CR LF) after them allowed. False with the reason otherwise,
// which says what is wrong but never what the file holds.
bool ParseUnlockText(const std::string& path, const std::string& content, UnlockBytes& text,
                     std::string& why);

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

// Where the unlock text of a run comes from.
struct UnlockSetting {
    enum class Source { Build, File, Refused };
    Source source = Source::Build;
    std::string path;    // the file read, or refused
    std::string why;     // Refused: the reason, naming the file
    UnlockBytes text{};  // File: the text

    UnlockSetting() = default;
    UnlockSetting(const UnlockSetting&) = delete;
    UnlockSetting& operator=(const UnlockSetting&) = delete;
    ~UnlockSetting() { Wipe(text.data(), text.size()); }
};

// What was read of the file (`got` bytes at `buffer`, at most `limit` of them
// wanted) into `setting`: its text, or why it is none, named as `what`; the
// buffer is wiped after. For each platform's reader, once the file is read
// and closed, `setting.why` already holding any reason its reading had.
void TakeUnlockContent(UnlockSetting& setting, const std::string& what, char* buffer,
                       std::size_t size, std::size_t got, std::size_t limit);

// The file's path: `fromEnvironment` (FLASHLYN_UNLOCK_FILE) when set and
// not empty, else the system's place (/etc/flashlyn/unlock-text; on Windows
// Flashlyn\unlock-text under the program data folder).
std::string UnlockFilePath(const char* fromEnvironment);

// Reads the unlock text into `setting` (this platform's checks): Build when
// no file was named and the system's place holds none, File when one was
// read and passes every check, Refused with the reason otherwise (a file
// that FLASHLYN_UNLOCK_FILE names and that is not there included).
void LoadUnlockSetting(const char* fromEnvironment, UnlockSetting& setting);

// Why the file at `path` may not hold a secret (as FileProblem, by this
// platform's checks); "" when it may, or when it cannot be looked at (its
// reader then says why).
std::string PrivateFileProblem(const std::string& what, const std::string& path);

}  // namespace unlock
