// The log's file on Windows: names the system opens as devices are no logs,
// and are refused without being opened.
#include <gtest/gtest.h>

#include "platform/win32/win32_log_files.h"

namespace {

TEST(Win32LogFiles, DeviceNamesAreRefusedUnopened) {
    const std::pair<const char*, bool> names[] = {
        {"NUL", true},
        {"nul.txt", true},  // a reserved name with any extension is the device
        {"C:\\logs\\COM1.jsonl", true},
        {"logs/lpt9", true},
        {"CON ", true},
        {"C:conout$", true},
        {"\\\\.\\pipe\\flashlyn-log", true},
        {"\\\\.\\COM3", true},
        {"//./COM3", true},
        {"\\\\?\\GLOBALROOT\\Device\\Null", true},
        {"line3.jsonl", false},
        {"C:\\logs\\COM10.jsonl", false},
        {"console.log", false},
        {"NULL", false},
        {"\\\\?\\C:\\logs\\line3.jsonl", false},
        {"\\\\?\\UNC\\server\\share\\line3.jsonl", false},
        {"\\\\server\\share\\line3.jsonl", false},
    };
    for (const auto& [name, device] : names) EXPECT_EQ(win32::NamesADevice(name), device) << name;

    win32::Win32LogFiles files;
    for (const char* device : {"NUL", "CON", "COM1", "\\\\.\\pipe\\flashlyn-log"}) {
        CString whole;
        std::string why;
        EXPECT_FALSE(files.Prepare(device, whole, why)) << device;
        EXPECT_EQ(why, "is a device, not a file") << device;
    }
}

}  // namespace
