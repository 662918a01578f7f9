#pragma once
// The platform's own file system (POSIX or Win32), for tests on real folders.

#include <memory>

#include "framework/files.h"

namespace fake {

std::unique_ptr<fw::IFileApi> MakePlatformFileApi();

}  // namespace fake
