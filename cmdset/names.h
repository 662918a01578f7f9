#pragma once
// Names of command-set files.

#include "framework/types.h"

// Whether an upper-cased directory entry names a command set: it ends in ".C1F".
bool IsCommandSetFileName(const CString& upperName);

// Display name of a command-set file: the text before the first underscore.
CString CommandSetName(CString fileName);
