/*
 * Answers with the directory path Hold took, asking the platform each time while none is held.
 */
#include "cli/run/set_folder.h"

namespace cli {

void SetFolder::Hold() {
    CString path;
    if (m_platform.GetCurrentDirectory(path)) m_path = path;
}

bool SetFolder::GetCurrentDirectory(CString& directory) {
    if (m_path.empty()) return m_platform.GetCurrentDirectory(directory);
    directory = m_path;
    return true;
}

}  // namespace cli
