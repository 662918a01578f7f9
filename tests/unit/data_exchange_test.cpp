// The data exchange between the main window's controls and its members.
#include <gtest/gtest.h>

#include "tests/fakes/dialog_fixture.h"

namespace {

using DataExchangeTest = fake::DialogFixture;

TEST_F(DataExchangeTest, SavingTakesTypedPortAndSelectedRow) {
    window.commandSet.AddString("USA");
    window.commandSet.AddString("EU");
    window.commandSet.Pick(1);
    window.port.Type("COM7");
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_strPort, "COM7");
    EXPECT_EQ(dlg.m_nCommandSet, 1);
}

TEST_F(DataExchangeTest, LoadingSelectsFirstRowBeginningWithTextIgnoringCase) {
    window.port.AddString("COM10");
    window.port.AddString("COM3");
    dlg.m_strPort = "com3";
    dlg.UpdateData(false);
    EXPECT_EQ(window.port.GetCurSel(), 1);
    EXPECT_EQ(window.port.GetWindowText(), "COM3");

    // No row begins with the text: it goes into the edit field.
    dlg.m_strPort = "/dev/ttyUSB0";
    dlg.UpdateData(false);
    EXPECT_EQ(window.port.GetWindowText(), "/dev/ttyUSB0");
}

TEST_F(DataExchangeTest, NoSelectionSavesMinusOne) {
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_nCommandSet, -1);
}

}  // namespace
