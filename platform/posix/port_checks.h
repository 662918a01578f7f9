#pragma once
// What a name must be before the port takes it for the display's: a
// terminal, and not the program's own. A file, a FIFO or /dev/null would
// take the download and lose it; the program's own terminal would show it.
// And which device a name stands for, whatever the name.

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <vector>

#include "framework/types.h"

namespace posix {

// What a file that is no character device is instead; nullptr for a
// character device.
const char* NotADevice(mode_t mode);
// Why a file of this type and device number is no port, told by stat alone,
// before anything opens it; nullptr when it may be one. A console, the
// program's own terminal and the pseudo-terminal multiplexer go by their
// number, so that a link or another node of theirs is refused too.
const char* NotAPortByType(mode_t mode, dev_t device);
// Why the character device `device` is no port by its class in sysfs
// (`sysfs`/dev/char/MAJOR:MINOR/subsystem): every terminal is of class
// "tty", so a watchdog or /dev/null is refused without being opened, which
// for some devices is itself an act. nullptr when it is a terminal, or when
// sysfs does not say.
const char* NotATerminalClass(dev_t device, const char* sysfs = "/sys");
// The device numbers of the terminals of the program's standard input,
// output and error. They stay what they are while it runs: a caller that
// opens ports often asks once.
std::vector<dev_t> StandardTerminals();
// Why the open `fd` is no port for a download; nullptr when it is one.
// `standard`: StandardTerminals(). `settings`: the terminal's settings, read
// on the way, when it is one.
const char* NotAPortReason(int fd, const std::vector<dev_t>& standard, termios& settings);

// What tells the character device `st` describes from every other one, and
// from a later connection of the same one: its number, and for a
// pseudo-terminal the time its node was made (a new one under an old number
// is made later); for any other its place in `sysfs`, and for a USB device the
// bus and device number the USB core gives each connection anew. Only
// compared; the same for the stat of a name and that of an open descriptor.
CString DeviceKey(const struct stat& st, const char* sysfs = "/sys");

// The device `name` stands for, the same for every name of it: a character
// device's DeviceKey, links followed; a file's inode; for a name that is not
// there (yet), the path without its `.` and `..` steps. Only compared.
CString PortIdentity(const CString& name);

}  // namespace posix
