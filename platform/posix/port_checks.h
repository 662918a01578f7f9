#pragma once
// What a name must be before the port takes it for the display's: a
// terminal, and not the program's own. A file, a FIFO or /dev/null would
// take the download and lose it; the program's own terminal would show it.

#include <sys/types.h>

namespace posix {

// What a file that is no character device is instead; nullptr for a
// character device.
const char* NotADevice(mode_t mode);
// Why the open `fd` is no port for a download; nullptr when it is one.
const char* NotAPortReason(int fd);

}  // namespace posix
