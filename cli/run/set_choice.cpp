/*
 * Turns a typed name into a row of the dialog's table, or into a message and an exit status.
 * Select tries the table first; only when nothing there matches does it ask ReportLeftOut, which
 * searches the names LeftOut collects from the directory. That walk is made at most once per
 * SetChoice, so later calls see the directory as it was then.
 */
#include "cli/run/set_choice.h"

#include <algorithm>
#include <memory>

#include "app/flashlyn_dlg.h"
#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cmdset/names.h"
#include "framework/text.h"

namespace cli {

// Built piece by piece: gcc 12 at -O3 sees a false overlap in "x" + temporary.
std::string Quoted(const CString& name) {
    std::string text = "'";
    text += Printable(name);
    text += '\'';
    return text;
}

std::string SetChoice::RowList(const std::vector<int>& rows) {
    std::string text;
    for (const int row : rows) {
        const CommandSetRow set = m_dialog.CommandSet(row);
        text += "  " + Printable(set.displayName) + "  (" + Printable(set.diskName) + ")\n";
    }
    return text;
}

std::optional<int> SetChoice::Select(const CString& name, const char* option, int& status) {
    std::vector<int> all;
    for (int i = 0; i < Rows(); ++i) all.push_back(i);
    if (name.empty()) {
        // An empty table falls through as well: it reports 0 command sets and ends as a usage
        // error.
        if (Rows() == 1) return 0;
        m_p.err(ProgramLine(std::to_string(Rows()) + " command sets here; choose one with " +
                            option + " NAME:") +
                RowList(all));
        status = kExitUsage;
        return std::nullopt;
    }
    for (int i = 0; i < Rows(); ++i)
        if (m_dialog.CommandSet(i).diskName == name) return i;
    std::vector<int> byFile, byName;
    for (int i = 0; i < Rows(); ++i) {
        if (fw::EqualNoCase(m_dialog.CommandSet(i).fileName, name)) byFile.push_back(i);
        if (fw::EqualNoCase(m_dialog.CommandSet(i).displayName, name)) byName.push_back(i);
    }
    // File name matches win even when there are several: display names count only if no file name
    // matched.
    const std::vector<int>& found = byFile.empty() ? byName : byFile;
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        status = kExitNoCommandSet;
        if (ReportLeftOut(name)) return std::nullopt;
        m_p.err(ProgramLine("no command set " + Quoted(name) + " here; there are:") + RowList(all));
    } else {
        m_p.err(ProgramLine(Quoted(name) + " names several command sets; give the file name:") +
                RowList(found));
        status = kExitUsage;
    }
    return std::nullopt;
}

const std::vector<CString>& SetChoice::LeftOut() {
    if (m_leftOut) return *m_leftOut;
    // Set before the early return and the walk, so that an empty result is remembered too.
    m_leftOut.emplace();
    if (Rows() < MAX_COMMAND_SETS) return *m_leftOut;
    int count = 0;
    const std::unique_ptr<fw::IFileSearch> search =
        m_p.files->FindFile(m_dialog.Directory() + fw::kPathSeparator + "*.*");
    if (search) {
        // FindNextFile tells whether more entries follow the one it just fetched, so the name is
        // handled before the loop ends; testing first would skip the last entry.
        for (bool more = true; more;) {
            more = search->FindNextFile();
            const CString name = fw::UpperCase(search->GetFileName());
            if (!IsCommandSetFileName(name)) continue;
            // Only command set names are counted: with MAX_COMMAND_SETS + 2 of them, the last two
            // are kept here.
            if (++count > MAX_COMMAND_SETS) m_leftOut->push_back(name);
        }
    }
    return *m_leftOut;
}

bool SetChoice::ReportLeftOut(const CString& name) {
    const std::vector<CString>& left = LeftOut();
    const bool found = std::any_of(left.begin(), left.end(), [&](const CString& file) {
        return fw::EqualNoCase(file, name) || fw::EqualNoCase(CommandSetName(file), name);
    });
    if (!found) return false;
    m_p.err(ProgramLine(Quoted(name) + " is one of the " + std::to_string(left.size()) +
                        " command sets past the first " + std::to_string(MAX_COMMAND_SETS) +
                        " and cannot be chosen; move some command sets out of the directory"));
    return true;
}

}  // namespace cli
