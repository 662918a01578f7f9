// Loads one command-set file into the line table.

#include <vector>

#include "app/flashlyn_dlg.h"
#include "cmdset/firmware_file.h"
#include "framework/files.h"

namespace {

const char kSizeMessage[] = "Zera length of file, or too large file !";
const char kTooManyLinesMessage[] = "Too many lines in the firmware file !";

}  // namespace

bool CFlashlynDlg::LoadFirmwareFile(CString fileName) {
    // The catalogue keeps each name as found beside the upper-cased one; a
    // case-sensitive file system opens only the former.
    CString diskName = fileName;
    for (int i = 0; i < MAX_COMMAND_SETS; ++i) {
        if (m_strCommandSetFiles[i].empty()) break;
        if (m_strCommandSetFiles[i] == fileName) {
            diskName = m_strCommandSetDiskNames[i];
            break;
        }
    }
    const CString path = m_strDirectory + fw::kPathSeparator + diskName;

    std::vector<std::uint8_t> buffer;
    {
        std::unique_ptr<fw::IReadFile> file = fw::FileApi().OpenForRead(path);
        if (!file) {
            fw::AfxMessageBox("The firmware file: <" + fileName + "> is NOT in the directory !!");
            return false;
        }
        // An unknown size (-1) counts as too large.
        const auto size = static_cast<std::uint64_t>(file->Size());
        if (size == 0 || size >= static_cast<std::uint64_t>(FILE_SIZE_LIMIT)) {
            fw::AfxMessageBox(kSizeMessage);
            return false;
        }
        buffer.resize(FILE_SIZE_LIMIT - 1);
        std::size_t used = 0;
        while (used < buffer.size()) {
            const std::size_t got = file->Read(buffer.data() + used, buffer.size() - used);
            if (got == 0) break;
            used += got;
        }
        buffer.resize(used);
    }

    std::vector<CString> kept;
    for (CString& line : SplitLines(TextModeInput(buffer.data(), buffer.size())))
        if (IsKeptRecord(line)) kept.push_back(std::move(line));

    // A truncated firmware would leave the display half written.
    if (kept.size() > static_cast<std::size_t>(MAX_FIRMWARE_LINES)) {
        fw::AfxMessageBox(kTooManyLinesMessage);
        return false;
    }

    m_nLineCount = 0;
    for (CString& line : kept) m_strLines[m_nLineCount++] = std::move(line);
    return true;
}
