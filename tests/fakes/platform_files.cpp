/*
 * Picks the Win32 or the POSIX classes at compile time and hands out a new object on each call,
 * owned by the caller, who sees just the framework interface.
 */
#include "tests/fakes/platform_files.h"

#ifdef _WIN32
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_log_files.h"
using PlatformFileApi = win32::Win32FileApi;
using PlatformLogFiles = win32::Win32LogFiles;
#else
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_log_files.h"
using PlatformFileApi = posix::PosixFileApi;
using PlatformLogFiles = posix::PosixLogFiles;
#endif

namespace fake {

std::unique_ptr<fw::IFileApi> MakePlatformFileApi() {
    return std::make_unique<PlatformFileApi>();
}

std::unique_ptr<fw::ILogFiles> MakePlatformLogFiles() {
    return std::make_unique<PlatformLogFiles>();
}

}  // namespace fake
