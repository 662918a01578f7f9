// The command sets of the working directory: every entry whose upper-cased
// name ends in ".C1F", listed in the order the file system gives them.

#include "app/flashlyn_dlg.h"
#include "cmdset/names.h"
#include "framework/files.h"
#include "framework/text.h"

bool CFlashlynDlg::FindCommandSets() {
    m_cboCommandSet.ResetContent();

    CString directory;
    if (!fw::FileApi().GetCurrentDirectory(directory)) return false;
    m_strDirectory = directory;

    const CString pattern = m_strDirectory + fw::kPathSeparator + "*.*";
    fw::CFileFind finder;
    int count = 0;
    if (finder.FindFile(pattern)) {
        bool more = true;
        // The table holds MAX_COMMAND_SETS names; matches beyond them are not
        // listed, so row i always belongs to entry i.
        while (more && count < MAX_COMMAND_SETS) {
            more = finder.FindNextFile();
            const CString found = finder.GetFileName();
            const CString name = fw::UpperCase(found);
            if (IsCommandSetFileName(name)) {
                m_cboCommandSet.AddString(CommandSetName(name));
                m_strCommandSetFiles[count] = name;
                m_strCommandSetDiskNames[count] = found;
                ++count;
            }
        }
    }
    m_cboCommandSet.SetTopIndex(0);
    finder.Close();

    if (count == 0) return false;

    m_cboCommandSet.SetCurSel(0);
    fw::CDataExchange dx(this, true);
    DoDataExchange(&dx);
    UpdateData(false);
    return true;
}
