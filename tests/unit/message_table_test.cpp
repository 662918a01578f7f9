// The message table word for word, its typos and spacing included: operators
// and their scripts know the texts so. Every other test compares with
// MessageText, so this is the one place that holds the wording.
#include <gtest/gtest.h>

#include "app/messages.h"

namespace {

TEST(MessageTable, EachTextIsWordForWordTheOneOperatorsKnow) {
    const std::pair<MessageId, CString> cases[] = {
        {MSG_NO_INTERFACE, "No USB interface detected !"},
        {MSG_NO_COMMAND_SET, "No command set in the current fold!"},
        {MSG_FILE_MISSING, "The firmware file: <USA_V1.C1F> is NOT in the directory !!"},
        {MSG_FILE_SIZE, "Zera length of file, or too large file !"},
        {MSG_TOO_MANY_LINES, "Too many lines in the firmware file !"},
        {MSG_NO_FIRMWARE_LINES, "The firmware file: <USA_V1.C1F> holds no firmware lines !"},
        {MSG_OPEN_FAILED, "Can't open the communication port"},
        {MSG_WRITE_FAILED, "Data writing error!\nCheck the communication port please."},
        {MSG_STOPPED, "power off and power on the device,\nand then,  restart downloading !"},
        {MSG_COMPLETED, "Firmware downloading completed !"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(MessageText(id, "USA_V1.C1F"), text) << id;
}

}  // namespace
