// The unlock file on Windows: %ProgramData%\Flashlyn\unlock-text unless
// FLASHLYN_UNLOCK_FILE names another. What is checked is what can be checked
// simply: a regular file, not a link (a reparse point) nor a folder or
// device. Who may read it is the folder's ACL's business: the program data
// folder lets users read what is put there unless its ACL is narrowed.

#include "platform/unlock_file.h"

#include <cstdlib>

#include "platform/win32/system_text.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

namespace unlock {

namespace {

constexpr std::size_t kReadLimit = 256;

std::string ProgramData() {
    const wchar_t* folder = _wgetenv(L"ProgramData");
    return folder != nullptr && *folder != 0 ? win32::Utf8(folder) : std::string("C:\\ProgramData");
}

}  // namespace

std::string UnlockFilePath(const char* fromEnvironment) {
    if (fromEnvironment != nullptr && *fromEnvironment != 0) return fromEnvironment;
    return ProgramData() + "\\Flashlyn\\unlock-text";
}

void LoadUnlockSetting(const char* fromEnvironment, UnlockSetting& setting) {
    const bool named = fromEnvironment != nullptr && *fromEnvironment != 0;
    setting.path = UnlockFilePath(fromEnvironment);
    setting.source = UnlockSetting::Source::Refused;
    const std::string what = "the unlock file";
    const HANDLE file =
        CreateFileW(win32::Wide(setting.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!named && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            setting.source = UnlockSetting::Source::Build;
            setting.path.clear();
            return;
        }
        // A folder does not open as a file at all: it is named as what it is.
        const DWORD attributes = GetFileAttributesW(win32::Wide(setting.path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            FileFacts facts;
            facts.regular = false;
            setting.why = FileProblem(what, setting.path, facts);
            return;
        }
        setting.why = "cannot read " + what + " '" + setting.path + "'" +
                      (named ? std::string(" (") + kUnlockFileVariable + ")" : std::string()) +
                      ": " + win32::SystemText(error);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FileFacts facts;
    facts.modeKnown = false;
    if (GetFileInformationByHandle(file, &info)) {
        facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        facts.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                        GetFileType(file) == FILE_TYPE_DISK;
    } else {
        facts.regular = false;
    }
    setting.why = FileProblem(what, setting.path, facts);
    char buffer[kReadLimit + 1];
    DWORD got = 0;
    if (setting.why.empty() && !ReadFile(file, buffer, sizeof buffer, &got, nullptr))
        setting.why =
            "cannot read " + what + " '" + setting.path + "': " + win32::SystemText(GetLastError());
    CloseHandle(file);
    TakeUnlockContent(setting, what, buffer, sizeof buffer, got, kReadLimit);
}

std::string PrivateFileProblem(const std::string&, const std::string&) {
    // No mode bits to judge; see above.
    return std::string();
}

}  // namespace unlock
