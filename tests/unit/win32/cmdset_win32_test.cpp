// Command sets on a Windows file system: sharing with other programs and the
// length limit of the search pattern.
#include "platform/win32/win32.h"
// (windows.h first: the test headers below pull in the framework.)
#include <string>

#include "app/messages.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

// One data record and the end-of-file record: the least a loadable file holds.
const char kSmallSet[] = ":0100000000FF\n:00000001FF\n";

// Paths past MAX_PATH need the wide functions and the "\\?\" prefix.
std::wstring LongPath(const CString& path) {
    return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

class Win32CommandSetTest : public fake::DialogFixture {
protected:
    void SetUp() override { dlg.UpdateData(false); }
};

TEST_F(Win32CommandSetTest, FileHeldOpenForWritingElsewhereDoesNotOpen) {
    const struct {
        const char* what;
        DWORD access, share;
        bool loads;
    } cases[] = {
        {"held by a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"held by a reader", GENERIC_READ, FILE_SHARE_READ, true},
    };
    cmdset_test::WorkingFolder folder;
    folder.Write("HELD.C1F", kSmallSet);
    dlg.m_strDirectory = cmdset_test::WorkingFolder::Current();
    const CString path = dlg.m_strDirectory + "\\HELD.C1F";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.messages.clear();
        const HANDLE other = ::CreateFileA(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(dlg.LoadFirmwareFile("HELD.C1F"), c.loads);
        ::CloseHandle(other);
        if (!c.loads) {
            EXPECT_EQ(window.MessageTexts(),
                      std::vector<CString>{MessageText(MSG_FILE_MISSING, "HELD.C1F")});
        }
    }
}

// The search takes patterns of up to 259 characters: "<directory>\*.*" of a
// directory of 255 characters is the longest.
TEST_F(Win32CommandSetTest, SearchPatternOfMoreThan259CharactersFindsNothing) {
    cmdset_test::WorkingFolder folder;
    const CString base = cmdset_test::WorkingFolder::Current();
    for (const std::size_t length : {std::size_t{255}, std::size_t{256}}) {
        SCOPED_TRACE(length);
        ASSERT_LT(base.size() + 2, length);
        const CString directory = base + "\\" + CString(length - base.size() - 1, 'D');
        ASSERT_TRUE(::CreateDirectoryW(LongPath(directory).c_str(), nullptr));
        const std::wstring file = LongPath(directory + "\\A.C1F");
        const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ::CloseHandle(h);
        ASSERT_TRUE(::SetCurrentDirectoryA(directory.c_str()));

        EXPECT_EQ(dlg.FindCommandSets(), length == 255);
        EXPECT_EQ(dlg.m_strDirectory, directory);

        ::SetCurrentDirectoryA(base.c_str());
        ::DeleteFileW(file.c_str());
        ::RemoveDirectoryW(LongPath(directory).c_str());
    }
}

// Why an open or a search found nothing, in the system's words, for the line
// after the dialog's message; a success leaves no reason behind.
TEST_F(Win32CommandSetTest, AFailedOpenOrSearchSaysWhy) {
    using Cause = fw::FileFailure::Cause;
    cmdset_test::WorkingFolder folder;
    folder.Write("A.C1F", kSmallSet);
    const CString dir = cmdset_test::WorkingFolder::Current();
    const HANDLE writer =
        ::CreateFileA((dir + "\\A.C1F").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    fw::IFileApi& api = *files;
    EXPECT_EQ(api.OpenForRead(dir + "\\A.C1F"), nullptr);
    EXPECT_EQ(api.LastFailure().cause, Cause::Other);  // a sharing violation
    EXPECT_NE(api.LastFailure().text, "");
    ::CloseHandle(writer);
    EXPECT_NE(api.OpenForRead(dir + "\\A.C1F"), nullptr);
    EXPECT_EQ(api.LastFailure().cause, Cause::None);
    EXPECT_EQ(api.OpenForRead(dir + "\\NONE.C1F"), nullptr);
    EXPECT_EQ(api.LastFailure().cause, Cause::Missing);
    EXPECT_NE(api.LastFailure().text, "");
    EXPECT_EQ(api.FindFile(dir + "\\none\\*.*"), nullptr);
    EXPECT_EQ(api.LastFailure().cause, Cause::Missing);
}

}  // namespace
