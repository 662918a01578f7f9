// Loads one command-set file into the line table.

#include <vector>

#include "app/flashlyn_dlg.h"
#include "cmdset/firmware_file.h"
#include "framework/files.h"

namespace {

const char kSizeMessage[] = "Zera length of file, or too large file !";
const char kTooManyLinesMessage[] = "Too many lines in the firmware file !";

// The catalogue keeps each name as found beside the upper-cased one; a
// case-sensitive file system opens only the former. Two names on disk may
// differ in case alone, so the selected row decides first.
CString DiskName(const CFlashlynDlg& dlg, const CString& fileName) {
    const int selected = dlg.m_nCommandSet;
    if (selected >= 0 && selected < MAX_COMMAND_SETS &&
        dlg.m_strCommandSetFiles[selected] == fileName &&
        !dlg.m_strCommandSetDiskNames[selected].empty())
        return dlg.m_strCommandSetDiskNames[selected];
    for (int i = 0; i < MAX_COMMAND_SETS; ++i) {
        if (dlg.m_strCommandSetFiles[i].empty()) break;
        if (dlg.m_strCommandSetFiles[i] == fileName) return dlg.m_strCommandSetDiskNames[i];
    }
    return fileName;
}

}  // namespace

bool CFlashlynDlg::LoadFirmwareFile(CString fileName) {
    const CString path = m_strDirectory + fw::kPathSeparator + DiskName(*this, fileName);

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
