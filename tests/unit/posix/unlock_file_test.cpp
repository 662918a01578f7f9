// The unlock file's rules on real files: what is refused and why, what is
// used, and that no reason ever holds what the file holds.
#include "platform/unlock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/unit/posix/posix_test_support.h"

namespace {

using unlock::UnlockSetting;

// The word "Secret" in it is what the test below looks for in each refusal, so a changed text has
// to keep that word or change the search too.
const std::string kText = "Line-PC-Secret-042";  // 18 printable characters

// One file and what must become of it. When `instead` is set, content and mode are not used.
struct FileCase {
    const char* name;
    std::string content;
    mode_t mode;
    // Makes something else in the file's place; none: the file as written.
    std::function<void(const posix_test::ScratchFolder&)> instead;
    bool used;
    const char* reason;  // a part of the refusal; "" when used
};

TEST(UnlockFile, EachFileIsUsedOrRefusedWithItsReasonAndNeverItsContent) {
    // Each refused row is meant to fail on one point. The tab and the byte past ASCII each replace
    // a character, so those texts still have 18. Of two line ends only one is taken off, and the
    // other is reported as not printable, not as a 19th character. Mode 0644 opens the file to its
    // group as well, but the reason names the others.
    const std::vector<FileCase> cases = {
        {"own 0600, line feed", kText + "\n", 0600, {}, true, ""},
        {"own 0400, no line end", kText, 0400, {}, true, ""},
        {"CR LF", kText + "\r\n", 0600, {}, true, ""},
        {"others can read it",
         kText + "\n",
         0644,
         {},
         false,
         "can be read by others (mode 0644): chmod 600 it"},
        {"its group can read it", kText, 0640, {}, false, "can be read by its group (mode 0640)"},
        {"group-writable", kText, 0620, {}, false, "can be written by its group (mode 0620)"},
        {"others can write it", kText, 0602, {}, false, "can be written by others (mode 0602)"},
        {"17 characters", kText.substr(1), 0600, {}, false, "holds 17 characters"},
        {"19 characters", kText + "x", 0600, {}, false, "holds 19 characters"},
        {"empty", "", 0600, {}, false, "holds 0 characters"},
        {"two line ends", kText + "\n\n", 0600, {}, false, "not printable ASCII"},
        {"a tab inside", "Line-PC-Secret\t042", 0600, {}, false, "not printable ASCII"},
        {"a byte past ASCII", "Line-PC-Secret-04\xE9", 0600, {}, false, "not printable ASCII"},
        {"far too long", std::string(300, 'x'), 0600, {}, false, "holds more than 256"},
        {"a link to a good file", "", 0600,
         [](const posix_test::ScratchFolder& f) {
             // The target has a good text and a good mode, so being reached through a link is the
             // only thing left to refuse.
             f.Write("real", kText);
             chmod(f.Path("real").c_str(), 0600);
             ASSERT_EQ(symlink(f.Path("real").c_str(), f.Path("unlock").c_str()), 0);
         },
         false, "is a symbolic link"},
        {"a folder", "", 0600,
         [](const posix_test::ScratchFolder& f) { f.MakeFolder("unlock", 0700); }, false,
         "is not a regular file"},
        {"a FIFO", "", 0600,
         [](const posix_test::ScratchFolder& f) {
             // Nobody has the other end open, so a plain blocking open for reading would hang on
             // it; the row also shows that the loader comes back.
             ASSERT_EQ(mkfifo(f.Path("unlock").c_str(), 0600), 0);
         },
         false, "is not a regular file"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        posix_test::ScratchFolder folder;
        if (c.instead) {
            c.instead(folder);
        } else {
            folder.Write("unlock", c.content);
            // Set after the writing, because chmod is not subject to the umask and a file of mode
            // 0400 could not be opened for writing by an ordinary user.
            ASSERT_EQ(chmod(folder.Path("unlock").c_str(), c.mode), 0);
        }
        UnlockSetting setting;
        unlock::LoadUnlockSetting(folder.Path("unlock").c_str(), setting);
        if (c.used) {
            EXPECT_EQ(setting.source, UnlockSetting::Source::File) << setting.why;
            // The text is compared without its line end: the rows with a line feed, with CR LF and
            // with neither must all give the same 18 characters.
            EXPECT_EQ(std::string(setting.text.begin(), setting.text.end()), kText);
            EXPECT_EQ(setting.path, folder.Path("unlock"));
            continue;
        }
        EXPECT_EQ(setting.source, UnlockSetting::Source::Refused);
        // The reason has to name the file by its path, so that whoever reads it knows which one to
        // mend.
        EXPECT_NE(setting.why.find("the unlock file '" + folder.Path("unlock") + "'"),
                  std::string::npos)
            << setting.why;
        EXPECT_NE(setting.why.find(c.reason), std::string::npos) << setting.why;
        EXPECT_EQ(setting.why.find("Secret"), std::string::npos) << setting.why;
        // Catches the 300 x's of the file that is far too long, which does not hold the word
        // searched for above.
        EXPECT_EQ(setting.why.find("xxxx"), std::string::npos) << setting.why;
    }
}

// The first argument is the value of the variable, not its name. A path given there is a demand,
// so a missing file is refused and does not fall back to the build's setting.
TEST(UnlockFile, AFileTheVariableNamesMustBeThereTheSystemsOneMayBeAbsent) {
    posix_test::ScratchFolder folder;
    UnlockSetting named;
    unlock::LoadUnlockSetting(folder.Path("none").c_str(), named);
    EXPECT_EQ(named.source, UnlockSetting::Source::Refused);
    EXPECT_NE(named.why.find("FLASHLYN_UNLOCK_FILE"), std::string::npos) << named.why;

    // Unset or empty, the variable names the system's file; without one
    // there, the build's setting holds.
    EXPECT_EQ(unlock::UnlockFilePath(nullptr), "/etc/flashlyn/unlock-text");
    EXPECT_EQ(unlock::UnlockFilePath(""), "/etc/flashlyn/unlock-text");
    struct stat st {};
    // lstat does not follow links, so even a dangling link in that place counts as a file and
    // skips the rest. The checks above have run by then.
    if (lstat("/etc/flashlyn/unlock-text", &st) == 0) GTEST_SKIP() << "this system has one";
    // The cast gives both list entries the type const char*; a bare nullptr beside "" would leave
    // the loop's list without a single type.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        UnlockSetting setting;
        unlock::LoadUnlockSetting(unset, setting);
        EXPECT_EQ(setting.source, UnlockSetting::Source::Build) << setting.why;
        EXPECT_TRUE(setting.path.empty());
    }
}

// Whose the file is, which a test can only set up as root: the rule itself.
TEST(UnlockFile, AFileOfAnotherUserIsRefusedAndRootsOrOnesOwnIsNot) {
    unlock::FileFacts facts;
    facts.owner = 1234;
    facts.ownerOk = false;
    const std::string why = unlock::FileProblem("the unlock file", "/etc/u", facts);
    EXPECT_NE(why.find("belongs to user 1234"), std::string::npos) << why;
    // The owner is still 1234: the verdict hangs on ownerOk, and the number only fills in the
    // message. The empty string means no problem, which also shows that the facts not set here
    // default to acceptable ones.
    facts.ownerOk = true;
    EXPECT_EQ(unlock::FileProblem("the unlock file", "/etc/u", facts), "");
    // Where no mode bits mean anything (Windows), only the kind of file counts.
    facts.modeKnown = false;
    facts.mode = 0777;
    EXPECT_EQ(unlock::FileProblem("the unlock file", "/etc/u", facts), "");
    // The facts add up from step to step: the mode is still 0777 and unknown here, so only the
    // kind of file can cause the refusal.
    facts.regular = false;
    EXPECT_NE(unlock::FileProblem("the unlock file", "/etc/u", facts), "");
}

// The same rule through the loader, on a real file. Text and mode are good, and root can read the
// file whoever owns it, so the refusal comes from the owner check and not from a failed open.
TEST(UnlockFile, AFileOfAnotherUserIsRefusedOnDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
    posix_test::ScratchFolder folder;
    folder.Write("unlock", kText);
    ASSERT_EQ(chmod(folder.Path("unlock").c_str(), 0600), 0);
    // chown takes bare numbers, so no account with this id has to exist.
    ASSERT_EQ(chown(folder.Path("unlock").c_str(), 4321, 4321), 0);
    UnlockSetting setting;
    unlock::LoadUnlockSetting(folder.Path("unlock").c_str(), setting);
    EXPECT_EQ(setting.source, UnlockSetting::Source::Refused);
    EXPECT_NE(setting.why.find("belongs to user 4321"), std::string::npos) << setting.why;
}

}  // namespace
