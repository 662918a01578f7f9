#include "tests/fakes/platform_files.h"

#ifdef _WIN32
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_log_files.h"
#else
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_log_files.h"
#endif

namespace fake {

std::unique_ptr<fw::IFileApi> MakePlatformFileApi() {
#ifdef _WIN32
    return std::make_unique<win32::Win32FileApi>();
#else
    return std::make_unique<posix::PosixFileApi>();
#endif
}

std::unique_ptr<fw::ILogFiles> MakePlatformLogFiles() {
#ifdef _WIN32
    return std::make_unique<win32::Win32LogFiles>();
#else
    return std::make_unique<posix::PosixLogFiles>();
#endif
}

}  // namespace fake
