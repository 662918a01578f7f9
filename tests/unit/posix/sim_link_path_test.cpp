// Where the virtual display may put its link: only over its own stale link,
// never over a device's alias, a file or a link still in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/link_path.h"

namespace {

namespace fs = std::filesystem;
using vksim::LinkSpot;

class SimLinkPath : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vk2200-link-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (master >= 0) close(master);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string Link(const char* name, const std::string& target) const {
        const fs::path at = dir / name;
        fs::create_symlink(target, at);
        return at.string();
    }

    fs::path dir;
    int master = -1;
};

TEST_F(SimLinkPath, ReplacesOnlyItsOwnStaleLink) {
    // A pseudo-terminal that is open now: a link to it belongs to a running display.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string live = ptsname(master);
    { std::ofstream(dir / "file") << "x"; }
    fs::create_directory(dir / "folder");

    const struct {
        std::string path;
        LinkSpot spot;
        const char* why;  // part of the reason, for Taken
    } cases[] = {
        {(dir / "nothing").string(), LinkSpot::Free, ""},
        {Link("stale", "/dev/pts/987654321"), LinkSpot::Stale, ""},
        {Link("live", live), LinkSpot::Taken, "still in use"},
        // A udev alias of a real display: relative, to a device that exists.
        {Link("alias", "ttyACM0"), LinkSpot::Taken, "not one the display made"},
        {Link("device", "/dev/null"), LinkSpot::Taken, "not one the display made"},
        {Link("dangling", (dir / "gone").string()), LinkSpot::Taken, "not one the display made"},
        {Link("not-a-pty", "/dev/pts/ptmx"), LinkSpot::Taken, "not one the display made"},
        {(dir / "file").string(), LinkSpot::Taken, "is not a link"},
        {(dir / "folder").string(), LinkSpot::Taken, "is not a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const vksim::LinkCheck check = vksim::CheckLinkPath(c.path);
        EXPECT_EQ(check.spot, c.spot) << check.why;
        if (c.spot == LinkSpot::Taken) {
            EXPECT_NE(check.why.find(c.why), std::string::npos) << check.why;
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.path))) << "left as it was";
        }
    }
}

}  // namespace
