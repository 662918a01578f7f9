// Loads one command-set file into the line table.

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/flashlyn_dlg.h"
#include "app/messages.h"
#include "cmdset/firmware_file.h"
#include "cmdset/read_file.h"
#include "framework/files.h"

namespace {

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
    switch (ReadCommandSetFile(path, buffer)) {
        case FileRead::Missing:
            ShowMessage(MSG_FILE_MISSING, fileName);
            return false;
        case FileRead::BadSize:
            ShowMessage(MSG_FILE_SIZE);
            return false;
        case FileRead::Ok:
            break;
    }

    // The kept lines are views into the text until the checks pass; the line
    // table is then written in place, its strings keeping their storage
    // from one load to the next.
    const CString text = TextModeInput(buffer.data(), buffer.size());
    std::vector<std::string_view> kept = LineViews(text);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](std::string_view line) { return !IsKeptRecord(line); }),
               kept.end());

    // A truncated firmware would leave the display half written.
    if (kept.size() > static_cast<std::size_t>(MAX_FIRMWARE_LINES)) {
        ShowMessage(MSG_TOO_MANY_LINES);
        return false;
    }

    // Without a data record the download would erase the display and write
    // nothing into it: refused before anything is sent.
    if (std::none_of(kept.begin(), kept.end(), IsKeptDataRecord)) {
        ShowMessage(MSG_NO_FIRMWARE_LINES, fileName);
        return false;
    }

    m_nLineCount = 0;
    for (const std::string_view line : kept) m_strLines[m_nLineCount++].assign(line);
    return true;
}
