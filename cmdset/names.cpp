/*
 * Tests and cuts file names as text; without an underscore the whole name stays.
 */
#include "cmdset/names.h"

bool IsCommandSetFileName(const CString& upperName) {
    return upperName.ends_with(".C1F");
}

CString CommandSetName(CString fileName) {
    CString name;
    for (const char c : fileName) {
        if (c == '_') break;
        name += c;
    }
    return name;
}
