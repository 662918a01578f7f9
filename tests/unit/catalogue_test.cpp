// Listing the command sets of the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "cmdset/names.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

// A directory search over a fixed list of names, in the given order.
class ListedFolder : public fw::IFileApi {
public:
    // On failure `out` is left as the caller passed it.
    bool GetCurrentDirectory(CString& out) override {
        if (!readable) return false;
        out = directory;
        return true;
    }
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override {
        // Recorded before the empty-list return, so a test can check the pattern even when the
        // search finds nothing.
        patterns.push_back(pattern);
        // A null search stands for "no match". It also protects Search, which reads its first name
        // without checking that there is one.
        if (names.empty()) return nullptr;
        return std::make_unique<Search>(names);
    }
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString&) override { return nullptr; }

    bool readable = true;
    CString directory = "SETS";
    std::vector<CString> names;
    std::vector<CString> patterns;

private:
    class Search : public fw::IFileSearch {
    public:
        explicit Search(std::vector<CString> names) : m_names(std::move(names)) {}
        // Follows the MFC convention: the result tells whether more names follow, not whether this
        // call found one. With two names, the first call makes name 0 current and returns true,
        // the second makes name 1 current and returns false. The caller must still handle the name
        // after a false, and must not call again, as that would index past the end.
        bool FindNextFile() override {
            m_current = m_names[m_next++];
            return m_next < m_names.size();
        }
        CString GetFileName() const override { return m_current; }

    private:
        std::vector<CString> m_names;
        std::size_t m_next = 0;
        CString m_current;
    };
};

class CatalogueTest : public fake::DialogFixture {
protected:
    // The window's first data exchange attaches the controls, as at start-up.
    void SetUp() override {
        dlg.UpdateData(false);
        // Drops the events of that first exchange, so a test sees just what its own calls cause.
        window.log.Clear();
    }

    std::vector<CString> Rows() const { return window.commandSet.Rows(); }
    // Copies raw table slots without looking for the end. Tests ask for one more than the rows
    // they expect, to see the empty string that ends the table.
    std::vector<CString> Entries(std::size_t count) const {
        return std::vector<CString>(dlg.m_strCommandSetFiles, dlg.m_strCommandSetFiles + count);
    }
    std::vector<std::string> ListEvents() const {
        std::vector<std::string> events;
        // `rfind` at position 0 is a prefix test, and 12 is the length of "commandSet: ", so
        // "commandSet: SETCURSEL 0" becomes "SETCURSEL 0". Events of other controls are dropped.
        for (const std::string& e : window.log.events)
            if (e.rfind("commandSet: ", 0) == 0) events.push_back(e.substr(12));
        return events;
    }
    // Rows and entries must pair up: row i shows the display name of entry i.
    std::set<std::pair<CString, CString>> Listing() const {
        // Returns a set because a real directory yields its names in no fixed order. Equal pairs
        // would merge, so a test that cares about duplicates must also compare counts.
        const std::vector<CString> rows = Rows();
        std::set<std::pair<CString, CString>> listing;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i], CommandSetName(dlg.m_strCommandSetFiles[i])) << "row " << i;
            listing.emplace(rows[i], dlg.m_strCommandSetFiles[i]);
        }
        return listing;
    }
    int IndexOf(const CString& entry) const {
        // Searches the whole table, past the empty end marker too. Tests on real folders need this
        // because they cannot know at which index a file landed.
        for (int i = 0; i < MAX_COMMAND_SETS; ++i)
            if (dlg.m_strCommandSetFiles[i] == entry) return i;
        return -1;
    }
};

// The edges are a name without an underscore, which comes back whole with its extension, and one
// that starts with an underscore, which gives an empty name.
TEST(CommandSetNameTest, IsTheTextBeforeTheFirstUnderscore) {
    const struct {
        CString file, name;
    } cases[] = {
        {"USA_V2.C1F", "USA"}, {"A_B_C.C1F", "A"}, {"PLAIN.C1F", "PLAIN.C1F"},
        {"_X.C1F", ""},        {".C1F", ".C1F"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandSetName(c.file), c.name) << c.file;
}

// US_1.C1F is last on purpose: it becomes current in the very call that returns false, so a walk
// that stopped on false before looking at the name would lose it. The two equal rows show that
// display names need not be unique; the entries tell them apart.
TEST_F(CatalogueTest, WalkExaminesEveryEntryInSearchOrder) {
    ListedFolder folder;
    folder.names = {"US_2.C1F", ".", "..", "notes.txt", "sub", "US_1.C1F"};
    fw::SetFileApi(&folder);
    ASSERT_TRUE(dlg.FindCommandSets());
    EXPECT_EQ(folder.patterns, std::vector<CString>{CString("SETS") + fw::kPathSeparator + "*.*"});
    EXPECT_EQ(Rows(), (std::vector<CString>{"US", "US"}));
    EXPECT_EQ(Entries(3), (std::vector<CString>{"US_2.C1F", "US_1.C1F", ""}));
    // The file API is held by pointer and `folder` is local, so the fixture's own must be put back
    // before the test returns.
    fw::SetFileApi(files.get());
}

// The root of a drive already ends in a separator: no test, a second one.
TEST_F(CatalogueTest, PatternJoinsTheDirectoryAsItIs) {
    ListedFolder folder;
    folder.directory = CString("C:") + fw::kPathSeparator;
    fw::SetFileApi(&folder);
    EXPECT_FALSE(dlg.FindCommandSets());
    // The folder has no names, so the call fails, yet the pattern and the stored directory can
    // still be checked. The pattern holds two separators in a row after "C:".
    EXPECT_EQ(folder.patterns, std::vector<CString>{folder.directory + fw::kPathSeparator + "*.*"});
    EXPECT_EQ(dlg.m_strDirectory, folder.directory);
    fw::SetFileApi(files.get());
}

TEST_F(CatalogueTest, UnreadableWorkingDirectoryListsNothing) {
    ListedFolder folder;
    folder.readable = false;
    // A name that would be listed if the search ran, so the empty results below prove that it did
    // not.
    folder.names = {"A.C1F"};
    fw::SetFileApi(&folder);
    EXPECT_FALSE(dlg.FindCommandSets());
    EXPECT_TRUE(folder.patterns.empty());
    EXPECT_EQ(dlg.m_strDirectory, "");
    // The list is emptied even on this path, so rows of an earlier listing do not stay.
    // SETTOPINDEX is absent here, unlike in a readable folder without command sets.
    EXPECT_EQ(ListEvents(), std::vector<std::string>{"RESETCONTENT"});
    EXPECT_EQ(window.commandSet.GetCurSel(), -1);
    fw::SetFileApi(files.get());
}

TEST_F(CatalogueTest, NamingExamplesOnDisk) {
    cmdset_test::WorkingFolder folder;
    for (const char* name :
         {"usa_v2.c1f", "A_B_C.C1F", "PLAIN.C1F", "_X.C1F", ".C1F", "SET_1.C1F.BAK", "SET_1.C1",
          "SET_1.C1FX", "set_1.C1f", "C1F", "readme.txt"})
        folder.Write(name, ":0100000000FF\n:00000001FF\n");
    // A folder whose name fits is listed like a file; it is the load further down that turns it
    // away.
    folder.MakeFolder("OLD_SET.C1F");

    ASSERT_TRUE(dlg.FindCommandSets());
    // Entries are upper-cased whatever the case on disk: set_1.C1f appears as SET_1.C1F. The names
    // with something after .C1F, with a shorter extension or without the dot are left out.
    EXPECT_EQ(Listing(), (std::set<std::pair<CString, CString>>{{"USA", "USA_V2.C1F"},
                                                                {"A", "A_B_C.C1F"},
                                                                {"PLAIN.C1F", "PLAIN.C1F"},
                                                                {"", "_X.C1F"},
                                                                {".C1F", ".C1F"},
                                                                {"SET", "SET_1.C1F"},
                                                                {"OLD", "OLD_SET.C1F"}}));
    EXPECT_EQ(dlg.m_strCommandSetFiles[Rows().size()], "");

    // Loading goes by the stored, upper-cased name, whatever the case on disk.
    dlg.m_nCommandSet = IndexOf("USA_V2.C1F");
    EXPECT_TRUE(dlg.LoadFirmwareFile("USA_V2.C1F"));
    EXPECT_EQ(dlg.m_nLineCount, 2);
    dlg.m_nCommandSet = IndexOf("OLD_SET.C1F");
    // The entry is in the table, but a folder cannot be read as a file, so the user gets the same
    // message as for a file that is gone.
    EXPECT_FALSE(dlg.LoadFirmwareFile("OLD_SET.C1F"));
    EXPECT_EQ(window.MessageTexts(),
              std::vector<CString>{MessageText(MSG_FILE_MISSING, "OLD_SET.C1F")});
}

TEST_F(CatalogueTest, FillsTheListThenSelectsAndExchangesTheFirstRow) {
    cmdset_test::WorkingFolder folder;
    folder.Write("usa_v2.c1f", ":00000001FF\n");
    // The port is chosen in the control alone. Finding COM3 in `m_strPort` afterwards shows that
    // the call copied the controls into the members.
    window.port.AddString("COM3");
    window.port.SetCurSel(0);
    // A stale index that differs from the expected 0, so the check below cannot pass by leftover
    // state.
    dlg.m_nCommandSet = 7;
    window.log.Clear();

    ASSERT_TRUE(dlg.FindCommandSets());
    EXPECT_EQ(ListEvents(),
              (std::vector<std::string>{"RESETCONTENT", "ADDSTRING USA", "SETTOPINDEX 0",
                                        "SETCURSEL 0", "SETCURSEL 0"}));
    EXPECT_EQ(dlg.m_nCommandSet, 0);
    EXPECT_EQ(dlg.m_strPort, "COM3");
    EXPECT_EQ(window.commandSet.GetCurSel(), 0);
    EXPECT_EQ(dlg.m_strDirectory, cmdset_test::WorkingFolder::Current());
    EXPECT_EQ(Entries(2), (std::vector<CString>{"USA_V2.C1F", ""}));
}

// Which files are left out depends on the directory order, so the test checks the number of
// entries and that each is one of the files made, not their names in sequence.
TEST_F(CatalogueTest, ListsTheFirstTwoHundredOfMoreFiles) {
    cmdset_test::WorkingFolder folder;
    std::set<CString> made;
    // Five files more than the table holds, to run into its limit.
    for (int i = 0; i < MAX_COMMAND_SETS + 5; ++i) {
        char name[16];
        // Zero padding keeps the names at equal length, from S000_X.C1F on. They are in upper case
        // already, so they compare equal to the stored entries.
        std::snprintf(name, sizeof name, "S%03d_X.C1F", i);
        folder.Write(name, ":00000001FF\n");
        made.insert(name);
    }
    ASSERT_TRUE(dlg.FindCommandSets());
    ASSERT_EQ(Rows().size(), static_cast<std::size_t>(MAX_COMMAND_SETS));
    std::set<CString> listed;
    for (const auto& [row, entry] : Listing()) {
        EXPECT_EQ(made.count(entry), 1u) << entry;
        listed.insert(entry);
    }
    // A set drops repeats, so a full count here proves that no file was listed twice.
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(MAX_COMMAND_SETS));
}

// Finding nothing in a readable folder gives false, like an unreadable one, but the directory is
// stored and the list still gets its SETTOPINDEX. No SETCURSEL follows, so nothing is selected.
TEST_F(CatalogueTest, FolderWithoutCommandSetsListsNothing) {
    const struct {
        const char* what;
        std::vector<const char*> files;
    } cases[] = {
        {"empty folder", {}},
        {"near misses", {"SET_1.C1F.BAK", "SET_1.C1", "SET_1.C1FX", "C1F", "X.C1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so files of one case cannot show up in the next.
        cmdset_test::WorkingFolder folder;
        for (const char* name : c.files) folder.Write(name, ":00000001FF\n");
        window.log.Clear();
        EXPECT_FALSE(dlg.FindCommandSets());
        EXPECT_EQ(ListEvents(), (std::vector<std::string>{"RESETCONTENT", "SETTOPINDEX 0"}));
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(window.commandSet.GetCurSel(), -1);
        EXPECT_EQ(dlg.m_strDirectory, cmdset_test::WorkingFolder::Current());
    }
}

}  // namespace
