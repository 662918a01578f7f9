#include "platform/posix/port_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace posix {

namespace {

constexpr const char* kOwnTerminal = "is this program's own terminal, not the display's port";
constexpr const char* kNotATerminal =
    "is a character device but not a terminal, so not a serial port";

// Whether the terminal open on `fd` is the program's own by its session, or
// the terminal of its standard input, output or error. (/dev/tty, which
// stands for the controlling terminal, goes by its number.)
bool IsOwnTerminal(int fd, const struct stat& st, const std::vector<dev_t>& standard) {
    // tcgetsid gives -1 when `fd` is not the controlling terminal of this process; that must not
    // count as a match.
    const pid_t session = tcgetsid(fd);
    if (session != -1 && session == getsid(0)) return true;
    return std::find(standard.begin(), standard.end(), st.st_rdev) != standard.end();
}

// Terminals that are never a display, by Linux's device numbers.
const char* NotADisplay(dev_t device) {
    const unsigned number = minor(device);
    switch (major(device)) {
        case 4:  // tty0-tty63; the serial lines ttyS* follow from 64 on
            return number < 64 ? "is a virtual console, not a serial port" : nullptr;
        case 5:
            if (number == 0) return kOwnTerminal;
            if (number == 1) return "is the system console, not a serial port";
            // Each open of it makes a new pseudo-terminal, which nobody reads.
            if (number == 2)
                return "is the pseudo-terminal multiplexer (each open makes a new terminal), not "
                       "a serial port";
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

const char* NotADevice(mode_t mode) {
    if (S_ISCHR(mode)) return nullptr;
    if (S_ISREG(mode)) return "is a regular file, not a serial port";
    if (S_ISDIR(mode)) return "is a directory, not a serial port";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a serial port";
    if (S_ISSOCK(mode)) return "is a socket, not a serial port";
    if (S_ISBLK(mode)) return "is a block device, not a serial port";
    return "is not a device, so not a serial port";
}

const char* NotAPortByType(mode_t mode, dev_t device) {
    if (const char* what = NotADevice(mode)) return what;
    return NotADisplay(device);
}

// Looks the device up by number in sysfs, without opening it. For 188:0 and a `sysfs` of "/sys"
// the link is /sys/dev/char/188:0/subsystem, and the last part of its target names the class.
const char* NotATerminalClass(dev_t device, const char* sysfs) {
    std::string link = sysfs;
    link += "/dev/char/";
    link += std::to_string(major(device));
    link += ':';
    link += std::to_string(minor(device));
    link += "/subsystem";
    std::error_code ec;
    const std::filesystem::path subsystem = std::filesystem::read_symlink(link, ec);
    // A link that cannot be read proves nothing against the device, so it raises no objection.
    if (ec || subsystem.filename() == "tty") return nullptr;
    return kNotATerminal;
}

std::vector<dev_t> StandardTerminals() {
    std::vector<dev_t> terminals;
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        // The device numbers are kept rather than the descriptors, so the terminal is recognised
        // under whatever name it is opened later.
        if (isatty(standard) && fstat(standard, &own) == 0 && S_ISCHR(own.st_mode))
            terminals.push_back(own.st_rdev);
    }
    return terminals;
}

const char* NotAPortReason(int fd, const std::vector<dev_t>& standard, termios& settings) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "cannot be examined, so not taken for a serial port";
    if (const char* what = NotAPortByType(st.st_mode, st.st_rdev)) return what;
    // `settings` is filled only from here on; a caller may rely on it when the result is nullptr.
    if (tcgetattr(fd, &settings) != 0) return kNotATerminal;
    if (IsOwnTerminal(fd, st, standard)) return kOwnTerminal;
    return nullptr;
}

namespace {

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool IsPseudoTerminal(dev_t device) {
    return major(device) >= 136 && major(device) <= 143;
}

// The first line of a small sysfs attribute; empty when it does not read.
std::string Attribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0) return std::string();
    std::string value(text, static_cast<std::size_t>(n));
    const std::size_t end = value.find('\n');
    if (end != std::string::npos) value.resize(end);
    return value;
}

}  // namespace

CString DeviceKey(const struct stat& st, const char* sysfs) {
    const std::string number =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    CString key = "tty " + number;
    if (IsPseudoTerminal(st.st_rdev)) {
        // devpts stamps a node as it makes it and changes the stamp only on
        // chmod or chown, which nothing does to a display's terminal.
        char made[48];
        std::snprintf(made, sizeof made, " made %lld.%09ld", static_cast<long long>(st.st_ctim.tv_sec),
                      static_cast<long>(st.st_ctim.tv_nsec));
        return key + made;
    }
    const std::string link = std::string(sysfs) + "/dev/char/" + number;
    char* real = realpath(link.c_str(), nullptr);
    if (real == nullptr) return key;
    std::string node = real;
    std::free(real);
    key += " at " + node;
    // The nearest USB device above the terminal (a USB serial adapter, or a
    // display that is one itself), below the tree's own folder.
    const std::size_t top = node.find("/devices/");
    for (std::size_t slash = node.rfind('/'); slash != std::string::npos && top != std::string::npos &&
                                              slash > top + 8;
         slash = node.rfind('/')) {
        node.resize(slash);
        const std::string device = Attribute(node + "/devnum");
        if (device.empty()) continue;
        key += " usb " + Attribute(node + "/busnum") + "." + device;
        break;
    }
    return key;
}

CString PortIdentity(const CString& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        CString id = "path ";
        id += std::filesystem::path(name).lexically_normal().string();
        return id;
    }
    const bool device = S_ISCHR(st.st_mode);
    if (device) return DeviceKey(st);
    CString id = "file ";
    id += std::to_string(st.st_dev);
    id += ':';
    id += std::to_string(st.st_ino);
    return id;
}

}  // namespace posix
