// The candidate ports of a Windows machine from the SERIALCOMM key's values.
#include <gtest/gtest.h>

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

}  // namespace
