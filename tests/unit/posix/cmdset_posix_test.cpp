// Command sets on a POSIX file system: case-sensitive names, a working
// directory that no longer exists, special files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/messages.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

class PosixCommandSetTest : public fake::DialogFixture {
protected:
    void SetUp() override { dlg.UpdateData(false); }
};

// Two names that differ in case alone are two files here: each row must
// load its own.
TEST_F(PosixCommandSetTest, EachRowLoadsItsOwnFileWhenNamesDifferInCaseAlone) {
    cmdset_test::WorkingFolder folder;
    folder.Write("set_1.c1f", ":01000000AA55\n");
    folder.Write("SET_1.C1F", ":01000000BB44\n");
    ASSERT_TRUE(dlg.FindCommandSets());
    ASSERT_EQ(window.commandSet.Rows(), (std::vector<CString>{"SET", "SET"}));
    CString loaded[2];
    for (int i = 0; i < 2; ++i) {
        window.commandSet.Pick(i);
        dlg.UpdateData(true);
        ASSERT_TRUE(dlg.LoadFirmwareFile(dlg.m_strCommandSetFiles[dlg.m_nCommandSet]));
        ASSERT_EQ(dlg.m_nLineCount, 1);
        loaded[i] = dlg.m_strLines[0];
    }
    EXPECT_NE(loaded[0], loaded[1]);
}

TEST_F(PosixCommandSetTest, RemovedWorkingDirectoryListsNothing) {
    cmdset_test::WorkingFolder folder;
    folder.Write("A.C1F", ":00000001FF\n");
    std::filesystem::remove_all(folder.Path());
    EXPECT_FALSE(dlg.FindCommandSets());
    EXPECT_EQ(dlg.m_strDirectory, "");
    EXPECT_TRUE(window.commandSet.Rows().empty());
}

// A FIFO never delivers a size; it must not hold up the load either.
TEST_F(PosixCommandSetTest, FifoOfThatNameIsRefusedBySize) {
    cmdset_test::WorkingFolder folder;
    ASSERT_EQ(mkfifo((folder.Path() / "PIPE.C1F").c_str(), 0600), 0);
    dlg.m_strDirectory = cmdset_test::WorkingFolder::Current();
    EXPECT_FALSE(dlg.LoadFirmwareFile("PIPE.C1F"));
    EXPECT_EQ(window.MessageTexts(), std::vector<CString>{MessageText(MSG_FILE_SIZE)});
}

// Why an open or a search found nothing, for the line after the dialog's
// message: a file that is there but cannot be read is no missing one.
TEST_F(PosixCommandSetTest, AFailedOpenOrSearchSaysWhy) {
    using Cause = fw::FileFailure::Cause;
    cmdset_test::WorkingFolder folder;
    folder.Write("A.C1F", ":00000001FF\n");
    folder.Write("LOCKED.C1F", ":00000001FF\n");
    ASSERT_EQ(chmod((folder.Path() / "LOCKED.C1F").c_str(), 0), 0);
    std::filesystem::create_directory(folder.Path() / "DIR.C1F");
    const CString dir = folder.Path().string();
    const bool root = geteuid() == 0;  // reads whatever the mode says
    const struct {
        CString path;
        bool search;
        Cause cause;
        const char* text;
    } cases[] = {
        {dir + "/NONE.C1F", false, Cause::Missing, "No such file or directory"},
        {dir + "/DIR.C1F", false, Cause::Other, "Is a directory"},
        {dir + "/LOCKED.C1F", false, root ? Cause::None : Cause::Denied,
         root ? "" : "Permission denied"},
        {dir + "/A.C1F", false, Cause::None, ""},
        {dir + "/none/*.*", true, Cause::Missing, "No such file or directory"},
        {dir + "/*.*", true, Cause::None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fw::IFileApi& api = *files;
        const bool found =
            c.search ? api.FindFile(c.path) != nullptr : api.OpenForRead(c.path) != nullptr;
        EXPECT_EQ(found, c.cause == Cause::None);
        EXPECT_EQ(api.LastFailure().cause, c.cause);
        EXPECT_EQ(api.LastFailure().text, c.text);
    }
}

}  // namespace
