// Word of a display's node: its own folder, and behind a link the target's
// folder too, where a device made again under the same name is the only word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "framework/timer_loop.h"
#include "platform/posix/device_watch.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using posix_test::ScratchFolder;

TEST(PosixDeviceWatch, ANodeMadeAgainBehindALinkLeftAsItIsIsWord) {
    ScratchFolder folder;
    const std::string links = folder.MakeFolder("by-id");
    const std::string devices = folder.MakeFolder("dev");
    const std::string elsewhere = folder.MakeFolder("elsewhere");
    folder.Write("dev/tty0", "");
    folder.Write("dev/tty1", "");
    const std::string link = links + "/display";
    ASSERT_EQ(symlink((devices + "/tty0").c_str(), link.c_str()), 0);

    posix::InotifyDeviceWatch watch;
    ASSERT_GE(watch.Fd(), 0);
    watch.Watch(link);
    EXPECT_EQ(watch.PollIntervalNs(), fw::kNoDeadline);
    EXPECT_FALSE(watch.TakeEvents());

    // Nothing to do with the display: no word.
    folder.Write("elsewhere/other", "");
    EXPECT_FALSE(watch.TakeEvents());

    // The node behind the link made again, the link as it was.
    ASSERT_EQ(unlink((devices + "/tty0").c_str()), 0);
    folder.Write("dev/tty0", "");
    EXPECT_TRUE(watch.TakeEvents());
    EXPECT_TRUE(watch.Exists(link));
    EXPECT_FALSE(watch.TakeEvents());

    // The link repointed in one step, and the node behind its new target
    // made again.
    const std::string next = links + "/.display.new";
    ASSERT_EQ(symlink((devices + "/tty1").c_str(), next.c_str()), 0);
    ASSERT_EQ(std::rename(next.c_str(), link.c_str()), 0);
    EXPECT_TRUE(watch.TakeEvents());
    ASSERT_EQ(unlink((devices + "/tty1").c_str()), 0);
    EXPECT_TRUE(watch.TakeEvents());
    EXPECT_FALSE(watch.Exists(link));
}

}  // namespace
