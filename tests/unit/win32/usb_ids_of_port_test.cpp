// --usb-id on Windows: the USB device of a COM port, found among the
// system's port devices under any spelling of the port.
#include <gtest/gtest.h>

#include "platform/win32/serial_ports.h"

namespace {

TEST(Win32UsbIdsOfPort, ThePortsOwnDeviceUnderAnySpellingAndNoneOffUsb) {
    const std::vector<win32::PortDevice> devices = {
        {"COM3", "USB Serial Port (COM3)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000", "USB\\VID_0403&PID_6001\\A600XYZ"},
        {"COM12", "USB Serial Device (COM12)", "USB\\VID_2341&PID_0043&REV_0001&MI_00",
         "USB\\VID_2341&PID_0043&MI_00\\6&2C5E&0&0000",
         "USB\\VID_2341&PID_0043\\85735313233351F0E1C1"},
        {"COM4", "USB-SERIAL CH340 (COM4)", "USB\\VID_1A86&PID_7523&REV_0264",
         "USB\\VID_1A86&PID_7523\\5&2F3A1B&0&2", "USB\\ROOT_HUB30\\4&5&0"},
        {"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", "ACPI\\PNP0501\\1",
         "ACPI\\PNP0A03\\0"},
    };
    const struct {
        CString port;
        const char* want;  // vendor:product serial; ":" for no USB device
    } cases[] = {
        {"COM3", "0403:6001 A600XYZ"},
        {"com3", "0403:6001 A600XYZ"},
        {"\\\\.\\COM3", "0403:6001 A600XYZ"},
        {"COM12", "2341:0043 85735313233351F0E1C1"},
        {"COM4", "1a86:7523 "},
        {"COM1", ":"},  // a built-in port
        {"COM7", ":"},  // no device has it
        {"COM", ":"},
    };
    for (const auto& c : cases) {
        const fw::UsbIds ids = win32::UsbIdsAmong(devices, c.port);
        EXPECT_EQ(ids.vendorId + ":" + ids.productId + (ids.vendorId.empty() ? "" : " ") +
                      ids.serialNumber,
                  c.want)
            << c.port;
    }
}

}  // namespace
