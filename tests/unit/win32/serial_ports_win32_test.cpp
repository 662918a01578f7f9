// The candidate ports of a Windows machine from the SERIALCOMM key's values.
#include <gtest/gtest.h>

#include "platform/win32/named_ports.h"
#include "platform/win32/serial_ports.h"

namespace {

TEST(Win32SerialPorts, ComPortsInNumberOrderAfterTheDisplayOnePerName) {
    const std::vector<win32::SerialCommValue> values = {
        {"\\Device\\USBSER000", "COM12"},
        {"\\Device\\Serial0", "COM1"},
        {"\\Device\\VCP0", "COM3"},
        {"\\Device\\Other", "COM3"},
    };
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens);
        const std::vector<fw::PortCandidate> ports =
            win32::PortsFromSystem({}, values, "\\\\.\\VKPDX\\", opens);
        std::vector<CString> seen;
        for (const fw::PortCandidate& port : ports)
            seen.push_back(port.path + " " + port.kind + " " + port.description);
        std::vector<CString> want = {"COM1 serial \\Device\\Serial0", "COM3 serial \\Device\\VCP0",
                                     "COM12 serial \\Device\\USBSER000"};
        if (opens) want.insert(want.begin(), "\\\\.\\VKPDX\\ display the display's interface");
        EXPECT_EQ(seen, want);
    }
}

// The log's stable name of a port is its USB device's serial number, found
// under any spelling of the port; a port of no USB device has none, and a
// device of no USB ids no usb: name.
TEST(Win32SerialPorts, AStableNameIsTheSerialNumberOfThePortsDevice) {
    std::vector<fw::PortCandidate> candidates(2);
    candidates[0].path = "COM3";
    candidates[0].serialNumber = "A600XYZ";
    candidates[1].path = "COM12";
    const struct {
        CString port, serial;
    } cases[] = {{"COM3", "A600XYZ"}, {"com3", "A600XYZ"}, {"\\\\.\\COM3", "A600XYZ"},
                 {"COM12", ""},       {"COM4", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const fw::PortStableNames names = win32::StableNamesOf(candidates, c.port);
        EXPECT_EQ(names.usbSerial, c.serial);
        EXPECT_EQ(names.byId, "");
    }
}

}  // namespace
