#include "tests/fakes/platform_files.h"

#ifdef _WIN32
#include "platform/win32/win32_files.h"
#else
#include "platform/posix/posix_files.h"
#endif

namespace fake {

std::unique_ptr<fw::IFileApi> MakePlatformFileApi() {
#ifdef _WIN32
    return std::make_unique<win32::Win32FileApi>();
#else
    return std::make_unique<posix::PosixFileApi>();
#endif
}

}  // namespace fake
