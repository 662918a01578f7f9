#pragma once
// The platform's own file system (POSIX or Win32), for tests on real folders.

#include <memory>

#include "framework/files.h"
#include "framework/log_files.h"

namespace fake {

std::unique_ptr<fw::IFileApi> MakePlatformFileApi();
// The platform's files of the download log.
std::unique_ptr<fw::ILogFiles> MakePlatformLogFiles();

}  // namespace fake
