#include "cmdset/names.h"

bool IsCommandSetFileName(const CString& upperName) {
    const CString tail = upperName.size() > 4 ? upperName.substr(upperName.size() - 4) : upperName;
    return tail == ".C1F";
}

CString CommandSetName(CString fileName) {
    CString name;
    for (const char c : fileName) {
        if (c == '_') break;
        name += c;
    }
    return name;
}
