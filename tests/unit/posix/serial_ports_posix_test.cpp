// The serial ports of a Linux machine, found in a tree laid out as sysfs
// and /dev are (relative links and all) in a folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/posix/serial_ports.h"

namespace {

namespace fs = std::filesystem;

const char kFtdi[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
const char kDisplayUsb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
const char kFtdiById[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const char kDisplayById[] = "usb-Vk_VK2200_Pole_Display_VK0042-if00";

// sys/ and dev/ of a machine with: an FTDI adapter (ttyUSB0, with a by-id
// name) and the display on CDC-ACM (ttyACM0, with a by-id name), both
// under a USB root hub that has ids of its own; a UART on the PNP bus with
// the serial core's port device between (ttyS0); a line the serial core
// keeps for a UART that is not there (ttyS1, type 0); a virtual console
// (tty1, no device); and an adapter whose node is not in dev/ (ttyUSB1).
class FakeMachine {
public:
    FakeMachine() {
        std::string tmpl = (fs::temp_directory_path() / "flashlyn-ports-XXXXXX").string();
        const char* made = mkdtemp(tmpl.data());
        if (made == nullptr) throw std::runtime_error("no folder for the fake machine");
        root = made;
        sys = root / "sys";
        dev = root / "dev";

        Attr("devices/pci0000:00/0000:00:14.0/usb1", "idVendor", "1d6b");
        Attr("devices/pci0000:00/0000:00:14.0/usb1", "idProduct", "0002");

        Attr(kFtdi, "idVendor", "0403");
        Attr(kFtdi, "idProduct", "6001");
        Attr(kFtdi, "serial", "A50285BI");
        Attr(kFtdi, "manufacturer", "FTDI");
        Attr(kFtdi, "product", "FT232R USB UART");
        const std::string ftdiPort = std::string(kFtdi) + "/1-2:1.0/ttyUSB0";
        Link(ftdiPort + "/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
        Tty("ttyUSB0", ftdiPort + "/tty/ttyUSB0", "../../../ttyUSB0");
        const std::string secondPort = std::string(kFtdi) + "/1-2:1.1/ttyUSB1";
        Tty("ttyUSB1", secondPort + "/tty/ttyUSB1", "../../../ttyUSB1");

        Attr(kDisplayUsb, "idVendor", "16c0");
        Attr(kDisplayUsb, "idProduct", "05e1");
        Attr(kDisplayUsb, "serial", "VK0042");
        Attr(kDisplayUsb, "manufacturer", "Vk");
        Attr(kDisplayUsb, "product", "VK2200 Pole Display");
        const std::string acm = std::string(kDisplayUsb) + "/1-3:1.0";
        Link(acm + "/driver", "../../../../../../bus/usb/drivers/cdc_acm");
        Tty("ttyACM0", acm + "/tty/ttyACM0", "../../../1-3:1.0");

        Link("devices/pnp0/00:00/driver", "../../../bus/pnp/drivers/serial");
        Link("devices/pnp0/00:00/subsystem", "../../../bus/pnp");
        const std::string base = "devices/pnp0/00:00/00:00:0/00:00:0.0";
        Link(base + "/driver", "../../../../../bus/serial-base/drivers/port");
        Link(base + "/subsystem", "../../../../../bus/serial-base");
        Tty("ttyS0", base + "/tty/ttyS0", "../../../00:00:0.0");
        Attr(base + "/tty/ttyS0", "type", "4");

        Link("devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
        Tty("ttyS1", "devices/platform/serial8250/tty/ttyS1", "../../../serial8250");
        Attr("devices/platform/serial8250/tty/ttyS1", "type", "0");

        Tty("tty1", "devices/virtual/tty/tty1", "");

        for (const char* node : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty1"}) Node(node);
        fs::create_directories(dev / "serial/by-id");
        fs::create_symlink("../../ttyUSB0", dev / "serial/by-id" / kFtdiById);
        fs::create_symlink("../../ttyACM0", dev / "serial/by-id" / kDisplayById);
    }
    ~FakeMachine() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    void Attr(const std::string& dir, const std::string& name, const std::string& value) {
        fs::create_directories(sys / dir);
        std::ofstream(sys / dir / name) << value << "\n";
    }
    void Link(const std::string& at, const std::string& target) {
        fs::create_directories((sys / at).parent_path());
        fs::create_symlink(target, sys / at);
    }
    // A tty's class entry and its folder; `device` empty for none.
    void Tty(const std::string& name, const std::string& dir, const std::string& device) {
        fs::create_directories(sys / dir);
        Attr(dir, "dev", "4:64");
        if (!device.empty()) fs::create_symlink(device, sys / dir / "device");
        fs::create_directories(sys / "class/tty");
        fs::create_symlink("../../" + dir, sys / "class/tty" / name);
    }
    void Node(const std::string& name) {
        fs::create_directories(dev);
        std::ofstream(dev / name).put('\0');
    }

    std::string Dev(const std::string& name) const { return (dev / name).string(); }
    std::vector<fw::PortCandidate> List() {
        posix::SysfsSerialPorts ports(sys.string(), dev.string());
        return ports.List(Dev("vkpdx"));
    }

    fs::path root, sys, dev;
};

struct Expected {
    std::string path, kind, vid, pid, serial, byId, description;
};

void ExpectPorts(const std::vector<fw::PortCandidate>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].usbVendorId, want[i].vid);
        EXPECT_EQ(got[i].usbProductId, want[i].pid);
        EXPECT_EQ(got[i].serialNumber, want[i].serial);
        EXPECT_EQ(got[i].byIdName, want[i].byId);
        EXPECT_EQ(got[i].description, want[i].description);
    }
}

TEST(SysfsSerialPorts, ListsRealSerialPortsWithTheirUsbDeviceAndByIdName) {
    FakeMachine machine;
    ExpectPorts(machine.List(),
                {
                    {machine.Dev("ttyACM0"), "usb", "16c0", "05e1", "VK0042", kDisplayById,
                     "Vk VK2200 Pole Display (cdc_acm)"},
                    {machine.Dev("ttyS0"), "serial", "", "", "", "", "serial"},
                    {machine.Dev("ttyUSB0"), "usb", "0403", "6001", "A50285BI", kFtdiById,
                     "FTDI FT232R USB UART (ftdi_sio)"},
                });
}

// The fixed path is listed first when it leads somewhere, with what the
// port it names shows; a link that leads nowhere is no display.
TEST(SysfsSerialPorts, FixedPathComesFirstWhenItIsThere) {
    enum class Fixed { Absent, LinkToAcm, Dangling, OwnNode };
    for (const Fixed fixed : {Fixed::Absent, Fixed::LinkToAcm, Fixed::Dangling, Fixed::OwnNode}) {
        SCOPED_TRACE(static_cast<int>(fixed));
        FakeMachine machine;
        if (fixed == Fixed::LinkToAcm) fs::create_symlink("ttyACM0", machine.dev / "vkpdx");
        if (fixed == Fixed::Dangling) fs::create_symlink("ttyACM9", machine.dev / "vkpdx");
        if (fixed == Fixed::OwnNode) machine.Node("vkpdx");

        const std::vector<fw::PortCandidate> ports = machine.List();
        ASSERT_FALSE(ports.empty());
        const bool listed = fixed == Fixed::LinkToAcm || fixed == Fixed::OwnNode;
        EXPECT_EQ(ports.size(), listed ? 4u : 3u);
        EXPECT_EQ(ports[0].kind == "display", listed);
        EXPECT_EQ(ports[listed ? 1 : 0].path, machine.Dev("ttyACM0"));
        if (fixed == Fixed::LinkToAcm)
            ExpectPorts({ports[0]}, {{machine.Dev("vkpdx"), "display", "16c0", "05e1", "VK0042",
                                      kDisplayById,
                                      "the display's fixed path, at " + machine.Dev("ttyACM0")}});
        if (fixed == Fixed::OwnNode)
            ExpectPorts({ports[0]}, {{machine.Dev("vkpdx"), "display", "", "", "", "",
                                      "the display's fixed path"}});
    }
}

TEST(SysfsSerialPorts, MachineWithoutSerialPortsListsNothing) {
    FakeMachine machine;
    fs::remove_all(machine.sys / "class");
    EXPECT_TRUE(machine.List().empty());
    // Nor does one where sysfs cannot be read at all.
    posix::SysfsSerialPorts none((machine.root / "missing").string(), machine.dev.string());
    EXPECT_TRUE(none.List("").empty());
}

// --usb-id asks what USB device a port is on, by any name of it, without
// opening it: the ids of the device above its tty, none off USB.
TEST(SysfsSerialPorts, TellsTheUsbDeviceOfAPortByAnyOfItsNames) {
    FakeMachine machine;
    // A CDC-ACM device that reports no serial number.
    const std::string modem = "devices/pci0000:00/0000:00:14.0/usb1/1-4";
    machine.Attr(modem, "idVendor", "1546");
    machine.Attr(modem, "idProduct", "01A7");
    machine.Link(modem + "/1-4:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    machine.Tty("ttyACM1", modem + "/1-4:1.0/tty/ttyACM1", "../../../1-4:1.0");
    machine.Node("ttyACM1");
    fs::create_symlink("ttyACM0", machine.dev / "vkpdx");
    fs::create_symlink("ttyUSB0", machine.dev / "scanner");  // a link named unlike any tty
    fs::create_symlink("ttyACM7", machine.dev / "gone");     // leads nowhere

    const struct {
        std::string port;
        const char* want;  // vendor:product serial; ":" for no USB device
    } cases[] = {
        {"ttyUSB0", "0403:6001 A50285BI"},
        {"ttyACM0", "16c0:05e1 VK0042"},
        {"ttyACM1", "1546:01A7 "},
        {"vkpdx", "16c0:05e1 VK0042"},
        {"scanner", "0403:6001 A50285BI"},
        {std::string("serial/by-id/") + kFtdiById, "0403:6001 A50285BI"},
        {"ttyS0", ":"},    // a UART on the PNP bus, under a USB-less tree
        {"tty1", ":"},     // a virtual console: no device
        {"ttyS1", ":"},    // a line kept for a UART that is not there
        {"gone", ":"},     // a link that leads nowhere
        {"ttyUSB9", ":"},  // no node at all
    };
    posix::SysfsSerialPorts ports(machine.sys.string(), machine.dev.string());
    for (const auto& c : cases) {
        const fw::UsbIds ids = ports.UsbIdsOf(machine.Dev(c.port));
        EXPECT_EQ(ids.vendorId + ":" + ids.productId + (ids.vendorId.empty() ? "" : " ") +
                      ids.serialNumber,
                  c.want)
            << c.port;
    }
}

}  // namespace
