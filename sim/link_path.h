#pragma once
// The path where the display links its pseudo-terminal. Only a link that is
// plainly the display's own and stale, one to a pseudo-terminal that no
// longer exists, may be replaced: anything else there (a device's alias, a
// file, the link of a display still running) belongs to someone else.

#include <string>

namespace vksim {

enum class LinkSpot {
    Free,   // nothing there
    Stale,  // a link to a pseudo-terminal that is gone: an earlier run's
    Taken,  // anything else; why says what
};

struct LinkCheck {
    LinkSpot spot = LinkSpot::Taken;
    std::string why;
};

LinkCheck CheckLinkPath(const std::string& path);

}  // namespace vksim
