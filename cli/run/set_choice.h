#pragma once
// Which command set a name given to --set or --check stands for, among the
// dialog's table, and the command sets the table leaves out.

#include <optional>
#include <string>
#include <vector>

#include "cli/base/platform.h"
#include "cli/drive/dialog_driver.h"

namespace cli {

// 'NAME', shown, never obeyed.
std::string Quoted(const CString& name);

class SetChoice {
public:
    SetChoice(Platform& platform, DialogDriver& dialog) : m_p(platform), m_dialog(dialog) {}

    // The row `name` stands for: the exact file name first, then a file name
    // in any case, else a display name; with no name, the one row there is.
    // None (having said why, `status` set) when it stands for none or several.
    // `option` names the option in the words.
    std::optional<int> Select(const CString& name, const char* option, int& status);

    // The command sets of the directory past the table's first
    // MAX_COMMAND_SETS, upper-cased, found the way the catalogue walks it.
    const std::vector<CString>& LeftOut();

private:
    int Rows() { return m_dialog.CommandSetCount(); }
    std::string RowList(const std::vector<int>& rows);
    // Says so when `name` stands for a command set past the table.
    bool ReportLeftOut(const CString& name);

    Platform& m_p;
    DialogDriver& m_dialog;
    std::optional<std::vector<CString>> m_leftOut;
};

}  // namespace cli
