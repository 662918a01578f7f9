// Start-up of the main window: the two checks that may end the program, the
// state of a good start, and the frame's own handlers (system menu, About,
// minimised painting, drag icon, Exit), plus the application's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/flashlyn_app.h"
#include "app/messages.h"
#include "link/comm_proc.h"
#include "link/enum_interfaces.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/command_set_folder.h"
#include "tests/unit/support/records.h"

namespace {

const CString kNoInterface = MessageText(MSG_NO_INTERFACE);
const CString kNoCommandSet = MessageText(MSG_NO_COMMAND_SET);

// The destructor body runs before the base fixture's members go, so dlg can still be read. After a
// failed start or after Exit the pointer is null, and deleting null does nothing.
class StartupTest : public fake::DialogFixture {
protected:
    // Exit would destroy the port object; the window's destructor does not.
    ~StartupTest() override { delete dlg.m_pCommProc; }
    void AttachDevice() { comm.devices.insert(kPoleDisplayInterfacePath); }
    // A device and one command set; returns what OnInitDialog returned.
    bool GoodStart() {
        // Both have to be in place before OnInitDialog, which looks for the display and then for
        // command sets. A file with just an end record is enough for a good start.
        AttachDevice();
        folder.Write("usa_v2.c1f", support::kEndRecord);
        return dlg.OnInitDialog();
    }

    cmdset_test::WorkingFolder folder;
};

// One row of the start-up checks. With both things missing, the row expects just the device
// message, which fixes the order of the checks: device first, command sets second.
struct StartCase {
    const char* name;
    bool device;
    bool commandSet;
    std::vector<CString> messages;  // empty: a good start
};

class StartupDecisionTest : public StartupTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartupDecisionTest, ShowsTheFirstMissingThingThenEndsWithStatusZero) {
    const StartCase& c = GetParam();
    if (c.device) AttachDevice();
    if (c.commandSet) folder.Write("EU_1.C1F", support::kEndRecord);
    // The process may only end once the box has been closed.
    window.onMessage = [&](const fw::ShownMessage&) { EXPECT_FALSE(app.exitStatus.has_value()); };

    const bool focusDefault = dlg.OnInitDialog();

    EXPECT_EQ(window.MessageTexts(), c.messages);
    if (c.messages.empty()) {
        EXPECT_TRUE(focusDefault);
        EXPECT_FALSE(app.exitStatus.has_value());
        EXPECT_NE(dlg.m_pCommProc, nullptr);
        return;
    }
    EXPECT_EQ(app.exitStatus, 0);
    EXPECT_EQ(dlg.m_pCommProc, nullptr);
    // Without a device the catalogue never runs.
    EXPECT_EQ(window.log.Count("commandSet: RESETCONTENT"), c.device ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Checks, StartupDecisionTest,
                         ::testing::Values(StartCase{"NoDevice", false, true, {kNoInterface}},
                                           StartCase{"NothingAtAll", false, false, {kNoInterface}},
                                           StartCase{"NoCommandSet", true, false, {kNoCommandSet}},
                                           StartCase{"Good", true, true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, GoodStartLeavesTheWindowReadyToDownload) {
    ASSERT_TRUE(GoodStart());

    EXPECT_EQ(window.port.Rows(), std::vector<CString>{kPoleDisplayInterfacePath});
    EXPECT_EQ(window.port.GetCurSel(), 0);
    EXPECT_EQ(window.port.GetWindowText(), kPoleDisplayInterfacePath);
    EXPECT_EQ(dlg.m_strPort, kPoleDisplayInterfacePath);

    // The file written as usa_v2.c1f appears as the row USA, while index 0 of the file-name array
    // keeps the whole name in capitals.
    EXPECT_EQ(window.commandSet.Rows(), std::vector<CString>{"USA"});
    EXPECT_EQ(window.commandSet.GetCurSel(), 0);
    EXPECT_EQ(dlg.m_nCommandSet, 0);
    EXPECT_EQ(dlg.m_strCommandSetFiles[0], "USA_V2.C1F");

    EXPECT_FALSE(window.status.IsWindowVisible());
    EXPECT_FALSE(window.progress.IsWindowVisible());
    EXPECT_EQ(window.download.GetWindowText(), "Start Download");
    EXPECT_NE(dlg.m_pCommProc, nullptr);
    EXPECT_TRUE(app.exitStatus == std::nullopt);

    // Item 16 is 0x0010, the id that the system-command test below sends; the dash is the
    // separator put in before it.
    EXPECT_EQ(window.systemMenu, (std::vector<std::string>{"-", "16 &About Flashlyn..."}));
    EXPECT_EQ(dlg.m_hIcon, app.LoadIcon(IDR_MAINFRAME));
    EXPECT_EQ(window.bigIcon, dlg.m_hIcon);
    EXPECT_EQ(window.smallIcon, dlg.m_hIcon);

    // Status text, then progress bar, are hidden before the port list is filled.
    const auto& events = window.log.events;
    // Gives the position of the first matching entry, so a smaller result means logged earlier. A
    // missing entry gives end() and fails as the left side of a comparison.
    const auto at = [&](const std::string& e) {
        return std::find(events.begin(), events.end(), e);
    };
    EXPECT_LT(at("status: hide"), at("progress: hide"));
    EXPECT_LT(at("progress: hide"), at("port: ADDSTRING " + CString(kPoleDisplayInterfacePath)));
}

// The path is not put into comm.devices here: the lock held elsewhere is all that tells the start
// the display exists, and the row must be listed from that alone.
TEST_F(StartupTest, ADisplayWhoseLockALiveProgramHoldsIsThereAndNotOpened) {
    // That program's download opens the display for each write cycle, and
    // during one it opens for no one else: the start-up leaves it alone.
    comm.heldElsewhere[kPoleDisplayInterfacePath] = 4242;
    folder.Write("usa_v2.c1f", support::kEndRecord);

    EXPECT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(window.MessageTexts().empty());
    EXPECT_EQ(window.port.Rows(), std::vector<CString>{kPoleDisplayInterfacePath});
    EXPECT_EQ(comm.opens, 0);
    EXPECT_TRUE(comm.lockEvents.empty()) << "the start-up took or gave up a lock";
}

struct MenuCase {
    const char* name;
    bool hasSystemMenu;
    bool hasString;
    CString text;
};

class SystemMenuTest : public StartupTest, public ::testing::WithParamInterface<MenuCase> {};

// Menu and text are set before the start because OnInitDialog builds the item. An empty list also
// rules out a separator standing alone, and the rest of the start has to succeed without a
// message.
TEST_P(SystemMenuTest, NoAboutItemWithoutMenuOrText) {
    const MenuCase& c = GetParam();
    window.hasSystemMenu = c.hasSystemMenu;
    if (c.hasString)
        window.strings[IDS_ABOUTBOX] = c.text;
    else
        window.strings.erase(IDS_ABOUTBOX);

    EXPECT_TRUE(GoodStart());

    EXPECT_TRUE(window.systemMenu.empty());
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.bigIcon, dlg.m_hIcon);
    EXPECT_NE(dlg.m_pCommProc, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemMenuTest,
                         ::testing::Values(MenuCase{"NoSystemMenu", false, true, "&About"},
                                           MenuCase{"StringMissing", true, false, ""},
                                           MenuCase{"StringEmpty", true, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The low four bits of the id are dropped before the comparison: 0x0013 and 0x001F both become
// 0x0010 and open the box, while 0x0020 stays different. An id that does not match must reach the
// default handler exactly once.
TEST_F(StartupTest, SystemCommandsMaskedToTheAboutIdOpenTheAboutBox) {
    const struct {
        unsigned id;
        bool about;
    } cases[] = {
        {0x0010, true},  {0x0013, true},  {0x001F, true},  {0x0000, false},
        {0x0020, false}, {0xF060, false}, {0xF010, false}, {0xF000, false},
    };
    for (const auto& c : cases) {
        window.modalTemplates.clear();
        window.defaultCalls = 0;
        window.Send(fw::kMsgSysCommand, c.id);
        EXPECT_EQ(window.modalTemplates,
                  c.about ? std::vector<unsigned>{IDD_ABOUTBOX} : std::vector<unsigned>{})
            << std::hex << c.id;
        EXPECT_EQ(window.defaultCalls, c.about ? 0 : 1) << std::hex << c.id;
    }
}

// For a 32-pixel icon the offset is (client - 32 + 1) / 2: 36 gives 5 / 2 = 2, 35 gives 4 / 2 = 2,
// and 20 gives -11 / 2 = -5, where rounding down would give -6. A window that is not minimised
// draws nothing itself and passes the message on.
TEST_F(StartupTest, MinimisedWindowDrawsItsIconInTheMiddle) {
    const struct {
        bool iconic;
        int width, height;
        std::vector<std::string> ops;
    } cases[] = {
        {true, 36, 36, {"begin", "erase", "icon 4225 at 2,2", "end"}},
        // The division truncates toward zero, also when the client is smaller.
        {true, 35, 20, {"begin", "erase", "icon 4225 at 2,-5", "end"}},
        {false, 36, 36, {}},
    };
    for (const auto& c : cases) {
        window.paintOps.clear();
        window.defaultCalls = 0;
        window.iconic = c.iconic;
        window.clientWidth = c.width;
        window.clientHeight = c.height;
        window.Send(fw::kMsgPaint);
        EXPECT_EQ(window.paintOps, c.ops) << c.width << "x" << c.height;
        EXPECT_EQ(window.defaultCalls, c.iconic ? 0 : 1);
    }
}

// As in the paint test, no start is run, so the icon has to be loaded before OnInitDialog. The
// handle is cast because a message result is an integer.
TEST_F(StartupTest, DragIconIsTheWindowIcon) {
    EXPECT_EQ(window.Send(fw::kMsgQueryDragIcon), static_cast<std::intptr_t>(dlg.m_hIcon));
}

TEST_F(StartupTest, ExitDestroysThePortObjectAndEndsWithCancel) {
    ASSERT_TRUE(GoodStart());
    // Counted after the start, so that the comparison covers just the click: destroying the port
    // object must cause no port traffic.
    const auto eventsBefore = comm.events.size();

    window.Click(IDCANCEL);

    EXPECT_EQ(dlg.m_pCommProc, nullptr);
    EXPECT_EQ(window.EndCode(), IDCANCEL);
    EXPECT_EQ(comm.events.size(), eventsBefore);
    EXPECT_TRUE(window.messages.empty());
}

// Records the order of the application's calls.
class OrderedApp : public fake::FakeApp {
public:
    // Each override notes the call before it forwards, so a call made from inside another is
    // listed after it.
    void InitCommonControls() override {
        calls.push_back("common controls");
        FakeApp::InitCommonControls();
    }
    void RegisterRestart() override {
        calls.push_back("restart");
        FakeApp::RegisterRestart();
    }
    fw::IconHandle LoadIcon(unsigned id) override {
        calls.push_back("icon " + std::to_string(id));
        return FakeApp::LoadIcon(id);
    }
    int DoModal(fw::CDialogEx& dialog) override {
        calls.push_back("modal " + std::to_string(dialog.GetTemplateId()));
        // A template number alone would not show that the dialog handed over is of the main
        // window's own class.
        EXPECT_NE(dynamic_cast<CFlashlynDlg*>(&dialog), nullptr);
        return FakeApp::DoModal(dialog);
    }
    std::vector<std::string> calls;
};

TEST(InitInstanceTest, RegistersControlsAndRestartThenRunsTheMainWindowAndReturnsFalse) {
    OrderedApp app;
    fake::VirtualClock clock;
    fake::FakeComm comm{&clock};
    const auto files = fake::MakePlatformFileApi();
    // The services object points at the fakes declared above it. Locals are destroyed in reverse
    // order, so it goes first and never outlives them.
    fw::ScopedServices services{&app, &comm, files.get()};

    // False tells the framework to end the program instead of entering its message loop, as the
    // modal window has already closed by then.
    EXPECT_FALSE(theApp.InitInstance());

    // The icon call comes before the modal one, so the icon is loaded while the window object is
    // built, not in OnInitDialog.
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"common controls", "restart", "icon 129", "modal 102"}));
    EXPECT_EQ(comm.events.size(), 0u);
}

}  // namespace
