// The device link on the recording port: discovery of the interface, and
// the open / set-up / DTR / write / DTR / close cycle of every transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/comm_proc.h"
#include "link/enum_interfaces.h"
#include "tests/fakes/dialog_fixture.h"

namespace {

using fake::CommEvent;

// The port calls as short words, in order.
std::vector<std::string> Trace(const fake::FakeComm& comm) {
    // The words are built from the recorded events alone, so a call that records no event leaves
    // no word. The expected traces rely on this: a failed GetCommState shows as "open COM3"
    // followed directly by "close".
    std::vector<std::string> out;
    for (const CommEvent& e : comm.events) {
        switch (e.kind) {
            case CommEvent::Open:
                out.push_back("open " + e.name);
                break;
            case CommEvent::OpenFailed:
                out.push_back("open failed " + e.name);
                break;
            case CommEvent::GetState:
                out.push_back("get state");
                break;
            case CommEvent::SetState:
                out.push_back("set state");
                break;
            case CommEvent::Timeouts:
                out.push_back("timeouts");
                break;
            case CommEvent::DtrUp:
                out.push_back("dtr up");
                break;
            case CommEvent::DtrDown:
                out.push_back("dtr down");
                break;
            case CommEvent::Write:
                // Only the byte count goes into the trace, so a write cut short reads "write 4"
                // where a full one reads "write 5". The byte values are compared separately
                // through Written().
                out.push_back("write " + std::to_string(e.bytes.size()));
                break;
            case CommEvent::Close:
                out.push_back("close");
                break;
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

// Ties the fixture's own CCommProc to the dialog, so that TransferBuffer runs the real link code
// on the recording port. COM4 is left out of the device list on purpose: the absent-port case
// needs a name that nothing answers to.
class LinkTest : public fake::DialogFixture {
protected:
    LinkTest() {
        dlg.m_pCommProc = &proc;
        comm.devices = {kPoleDisplayInterfacePath, "COM3", "com3"};
    }
    // proc belongs to this class and is destroyed before the base fixture is, so the pointer is
    // cleared here to keep the dialog from holding the address of a dead object.
    ~LinkTest() override { dlg.m_pCommProc = nullptr; }

    // The port name reaches the link through m_strPort, which therefore has to be set before
    // TransferBuffer runs. The result is one of the LINK_ codes.
    int Transfer(const CString& port) {
        dlg.m_strPort = port;
        return dlg.TransferBuffer(kBuffer, sizeof kBuffer);
    }

    // Holds a line feed, a NUL, Ctrl-Z and 0xFF, which text or string handling would change or
    // stop at. Five bytes must go out unaltered, with the length taken from sizeof and not from a
    // terminator.
    static constexpr std::uint8_t kBuffer[5] = {':', '\n', 0x00, 0x1A, 0xFF};
    CCommProc proc;
};

// One row of the transfer table. inject is null when the port should behave normally, and
// otherwise a captureless lambda that sets one failure on the fake.
struct TransferCase {
    const char* what;
    CString port;
    void (*inject)(fake::FakeComm&);
    int rc;
    Lines trace;
};

// The part that follows a successful open and any line set-up. DTR goes up before the write and
// down after it, and "write 5" is the size of kBuffer.
const Lines kPlainCycle = {"timeouts", "dtr up", "write 5", "dtr down", "close"};

// Appends tail to its own copy of head. Three words for COM3 plus the five of the plain cycle make
// eight; passing {} as the tail leaves the head as the whole trace, which the failing writes use.
Lines Cycle(Lines head, const Lines& tail = kPlainCycle) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(LinkTest, OneTransferRunsTheWholeCycleInOrder) {
    const std::string path = kPoleDisplayInterfacePath;
    // Failures before the write skip the timeouts and DTR but still close the port. Failures of
    // the write itself still lower DTR and then close. Only the short write leaves a "write" word
    // among the failing cases, since four of its five bytes were taken.
    const TransferCase cases[] = {
        {"fixed path: no line set-up", path, nullptr, LINK_OK, Cycle({"open " + path})},
        {"COM3: line set-up", "COM3", nullptr, LINK_OK,
         Cycle({"open COM3", "get state", "set state"})},
        {"com3: the test is case-sensitive", "com3", nullptr, LINK_OK, Cycle({"open com3"})},
        {"empty name", "", nullptr, LINK_OPEN_FAILED, {"open failed "}},
        {"absent port", "COM4", nullptr, LINK_OPEN_FAILED, {"open failed COM4"}},
        {"GetCommState fails",
         "COM3",
         [](fake::FakeComm& c) { c.failGetState = true; },
         LINK_OPEN_FAILED,
         {"open COM3", "close"}},
        {"SetCommState fails",
         "COM3",
         [](fake::FakeComm& c) { c.failSetState = true; },
         LINK_OPEN_FAILED,
         {"open COM3", "get state", "close"}},
        {"write error", path, [](fake::FakeComm& c) { c.failWriteAt = 1; }, LINK_WRITE_FAILED,
         Cycle({"open " + path, "timeouts", "dtr up", "dtr down", "close"}, {})},
        {"pending write counts as written", path, [](fake::FakeComm& c) { c.pendingWriteAt = 1; },
         LINK_OK, Cycle({"open " + path})},
        {"short write", path, [](fake::FakeComm& c) { c.shortWriteAt = 1; }, LINK_WRITE_FAILED,
         Cycle({"open " + path, "timeouts", "dtr up", "write 4", "dtr down", "close"}, {})},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fake port, so the events, failure switches and write count of the
        // previous row must go first. With the count back at zero, a position of 1 means the first
        // write of this case.
        comm.events.clear();
        comm.failGetState = comm.failSetState = false;
        comm.failWriteAt = comm.pendingWriteAt = comm.shortWriteAt = 0;
        comm.writes = 0;
        if (c.inject) c.inject(comm);

        EXPECT_EQ(Transfer(c.port), c.rc);
        EXPECT_EQ(Trace(comm), c.trace);
        // Holds for the failing rows as well: the handle is given back and m_hComm returns to the
        // invalid value whichever step went wrong.
        EXPECT_EQ(comm.openHandles, 0);
        EXPECT_EQ(proc.m_hComm, fw::kInvalidPort);
    }
}

TEST_F(LinkTest, SerialSetUpChangesOnlyTheLineFieldsAndSetsTheTimeouts) {
    // Each starting value differs from the one expected later, so a field the set-up forgot would
    // show. With all flag bits set, clearing 0x0004 (CTS), 0x0030 (DTR control) and 0x3000 (RTS
    // control) gives 0xFFFFCFCB.
    comm.initialState = {9600, 0xFFFFFFFFu, 7, 2, 2};
    ASSERT_EQ(Transfer("COM3"), LINK_OK);

    // Without exactly one SetState event the checks inside the loop could pass by never running.
    ASSERT_EQ(comm.Count(CommEvent::SetState), 1u);
    for (const CommEvent& e : comm.events) {
        if (e.kind == CommEvent::SetState) {
            EXPECT_EQ(e.state.BaudRate, 2u);  // the plain number, not a table index
            // CTS output flow off, DTR and RTS control disabled; DSR flow,
            // XON/XOFF and the rest as read.
            EXPECT_EQ(e.state.Flags, 0xFFFFFFFFu & ~0x3034u);
            // In the Win32 DCB these values mean eight data bits, no parity and one stop bit; a
            // StopBits of 0 stands for one stop bit, not for none.
            EXPECT_EQ(e.state.ByteSize, 8);
            EXPECT_EQ(e.state.Parity, 0);
            EXPECT_EQ(e.state.StopBits, 0);
        }
        if (e.kind == CommEvent::Timeouts) {
            // By the Win32 rules, the largest interval together with two zero totals makes a read
            // return at once with whatever has already arrived.
            EXPECT_EQ(e.timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
            EXPECT_EQ(e.timeouts.ReadTotalTimeoutMultiplier, 0u);
            EXPECT_EQ(e.timeouts.ReadTotalTimeoutConstant, 0u);
            // The write limit grows with the length: 10 ms for each byte plus 100 ms, so the five
            // bytes of kBuffer get 150 ms.
            EXPECT_EQ(e.timeouts.WriteTotalTimeoutMultiplier, 10u);
            EXPECT_EQ(e.timeouts.WriteTotalTimeoutConstant, 100u);
        }
    }
    EXPECT_EQ(comm.Written(), std::vector<std::uint8_t>(std::begin(kBuffer), std::end(kBuffer)));
}

TEST_F(LinkTest, AFailedTransferLeavesThePortFreeForTheNext) {
    const struct {
        const char* what;
        CString port;
        void (*inject)(fake::FakeComm&);
        int rc;
    } cases[] = {
        {"GetCommState", "COM3", [](fake::FakeComm& c) { c.failGetState = true; },
         LINK_OPEN_FAILED},
        {"SetCommState", "COM3", [](fake::FakeComm& c) { c.failSetState = true; },
         LINK_OPEN_FAILED},
        {"write", kPoleDisplayInterfacePath, [](fake::FakeComm& c) { c.failAllWrites = true; },
         LINK_WRITE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The events are cleared once per case and not between its two transfers, so the counts
        // below cover the failed transfer and the good one together.
        comm.events.clear();
        c.inject(comm);
        EXPECT_EQ(Transfer(c.port), c.rc);
        // The switches stay on until they are cleared, so the second transfer can succeed only
        // after this line.
        comm.failGetState = comm.failSetState = comm.failAllWrites = false;
        EXPECT_EQ(Transfer(c.port), LINK_OK);
        // These failures all happen after the port has opened, so the failed transfer also
        // contributes one open and one close.
        EXPECT_EQ(comm.Count(CommEvent::Open), 2u);
        EXPECT_EQ(comm.Count(CommEvent::Close), 2u);
        EXPECT_EQ(comm.openHandles, 0);
    }
}

TEST_F(LinkTest, EachTransferIsOneDtrPulseWithNothingOpenBetween) {
    ASSERT_EQ(Transfer(kPoleDisplayInterfacePath), LINK_OK);
    EXPECT_EQ(comm.openHandles, 0);
    ASSERT_EQ(Transfer(kPoleDisplayInterfacePath), LINK_OK);
    EXPECT_EQ(comm.openHandles, 0);

    // One transfer is six words, the open and the plain cycle; the full trace must be those six
    // twice over, with nothing before, between or after.
    const Lines one = Cycle({"open " + std::string(kPoleDisplayInterfacePath)});
    EXPECT_EQ(Trace(comm), Cycle(one, one));
}

// The port combo box's part of the window log.
Lines PortLog(const fake::EventLog& log) {
    Lines out;
    // rfind with position 0 can match only at the start of the string, so this is a prefix test
    // that doesn't search the rest of the entry.
    for (const std::string& e : log.events)
        if (e.rfind("port: ", 0) == 0) out.push_back(e);
    return out;
}

class FindInterfacesTest : public fake::DialogFixture {
protected:
    FindInterfacesTest() {
        dlg.UpdateData(false);  // attaches the control objects, as start-up does
        // Attaching the controls may itself write to the log, so it is emptied afterwards and
        // holds just what FindInterfaces does.
        window.log.Clear();
    }
};

TEST_F(FindInterfacesTest, DevicePresentFillsTheListWithTheFixedPath) {
    const std::string path = kPoleDisplayInterfacePath;
    comm.devices = {path};
    // The result is inverted from what the name suggests: false means the device was found, true
    // means nothing was.
    EXPECT_FALSE(dlg.FindInterfaces());

    EXPECT_EQ(dlg.m_nPortCount, 1);
    EXPECT_EQ(dlg.m_strPortNames[0], path);
    EXPECT_EQ(dlg.m_strPort, path);
    EXPECT_EQ(PortLog(window.log), (Lines{"port: RESETCONTENT", "port: ADDSTRING " + path,
                                          "port: SETTOPINDEX 0", "port: SETCURSEL 0"}));
    EXPECT_EQ(window.port.Rows(), std::vector<CString>{path});
    EXPECT_EQ(window.port.GetCurSel(), 0);
    // The probe opened the path exclusively and left nothing open.
    EXPECT_EQ(Trace(comm), (Lines{"open " + path, "close"}));
    EXPECT_EQ(comm.openHandles, 0);
}

TEST_F(FindInterfacesTest, NoAnswerAtTheFixedPathFindsNothing) {
    const struct {
        const char* what;
        bool present;
        int failOpenAt;
    } cases[] = {
        {"no device", false, 0},
        {"device refuses the open (held elsewhere)", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        comm.devices.clear();
        if (c.present) comm.devices = {kPoleDisplayInterfacePath};
        // failOpenAt counts opens, so the counter restarts for each case; 1 then refuses the probe
        // itself, and 0 refuses none.
        comm.opens = 0;
        comm.failOpenAt = c.failOpenAt;
        window.log.Clear();
        // Marker values that tell a reset from no change: the count must drop from 3 to 0 while
        // the port name stays, and the combo box must not even be cleared.
        dlg.m_strPort = "as before";
        dlg.m_nPortCount = 3;

        EXPECT_TRUE(dlg.FindInterfaces());
        EXPECT_EQ(dlg.m_nPortCount, 0);
        EXPECT_EQ(dlg.m_strPort, "as before");
        EXPECT_TRUE(window.log.events.empty());
        EXPECT_EQ(comm.openHandles, 0);
    }
}

}  // namespace
