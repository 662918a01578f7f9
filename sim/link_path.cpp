/*
 * Decides whether the display may put its link at a path, without changing anything there. The
 * result starts as Taken, and only two findings change it: nothing at the path, or a link to a
 * pseudo-terminal that no longer exists. Every other exit keeps Taken and fills in why. The answer
 * holds only for the moment of the look, so Link::Make asks again just before it links.
 */
#include "sim/link_path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace vksim {
namespace {

// The names the kernel gives pseudo-terminals: /dev/pts/ and digits.
bool IsPseudoTerminalName(std::string_view target) {
    constexpr std::string_view kPrefix = "/dev/pts/";
    // The bare prefix is refused too, since the digit loop would accept an empty rest.
    if (target.substr(0, kPrefix.size()) != kPrefix || target.size() == kPrefix.size()) {
        return false;
    }
    for (char c : target.substr(kPrefix.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

LinkCheck CheckLinkPath(const std::string& path) {
    LinkCheck check;
    struct stat st {};
    // lstat looks at the link itself; stat would follow a dangling one and report the path as
    // free.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            check.spot = LinkSpot::Free;
        } else {
            check.why = "cannot look at " + path + ": " + std::strerror(errno);
        }
        return check;
    }
    if (!S_ISLNK(st.st_mode)) {
        check.why = path + " exists and is not a link; the display links only where nothing is";
        return check;
    }
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        check.why = "cannot read the link " + path + ": " + std::strerror(errno);
        return check;
    }
    // readlink adds no terminating zero, so the length comes from n.
    const std::string target(buffer, static_cast<std::size_t>(n));
    if (!IsPseudoTerminalName(target)) {
        check.why = path + " is a link to " + target +
                    ", not one the display made; remove it yourself if it is no longer needed";
        return check;
    }
    struct stat targetStat {};
    if (lstat(target.c_str(), &targetStat) == 0) {
        check.why = path + " is a link to the pseudo-terminal " + target +
                    ", which is still in use (another display?)";
        return check;
    }
    // Only ENOENT shows that the terminal is gone; after any other failure it may still exist, so
    // the link stays.
    if (errno != ENOENT) {
        check.why = "cannot look at " + target + ": " + std::strerror(errno);
        return check;
    }
    check.spot = LinkSpot::Stale;
    return check;
}

}  // namespace vksim
