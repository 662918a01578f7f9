// The order of candidate ports and the listing --ports prints.
#include <gtest/gtest.h>

#include "cli/report/port_listing.h"

namespace {

// Sets the two fields that each test here needs; the others keep their defaults, which the listing
// prints as dashes.
fw::PortCandidate Port(const CString& path, const CString& kind) {
    fw::PortCandidate port;
    port.path = path;
    port.kind = kind;
    return port;
}

std::vector<CString> Paths(const std::vector<fw::PortCandidate>& ports) {
    std::vector<CString> paths;
    for (const fw::PortCandidate& port : ports) paths.push_back(port.path);
    return paths;
}

TEST(PortOrder, DisplayFirstThenPathsWithNumbersInNumberOrder) {
    // Digits are compared as numbers, so ttyUSB9 comes before ttyUSB10, which a comparison by
    // character would reverse. Apart from the display, the kind plays no part: the serial ttyS0
    // stands between two usb ports.
    std::vector<fw::PortCandidate> ports = {
        Port("COM10", "serial"),
        Port("COM2", "serial"),
        Port("\\\\.\\VKPDX\\", "display"),
        Port("/dev/ttyUSB10", "usb"),
        Port("/dev/ttyUSB9", "usb"),
        Port("/dev/ttyACM0", "usb"),
        Port("/dev/ttyS0", "serial"),
        Port("COM02", "serial"),
        Port("COM1", "serial"),
    };
    fw::SortPorts(ports);
    // COM02 and COM2 are the same number: they keep the order they came in.
    EXPECT_EQ(Paths(ports),
              (std::vector<CString>{"\\\\.\\VKPDX\\", "/dev/ttyACM0", "/dev/ttyS0",
                                    "/dev/ttyUSB9", "/dev/ttyUSB10", "COM1", "COM2", "COM02",
                                    "COM10"}));
}

TEST(PortListing, AlignsOneLinePerPortWithDashesForWhatIsNotKnown) {
    fw::PortCandidate display = Port("/dev/vkpdx", "display");
    display.usbVendorId = "16c0";
    display.usbProductId = "05e1";
    display.serialNumber = "VK0042";
    display.byIdName = "usb-Vk_VK2200-if00";
    display.description = "the display's fixed path, at /dev/ttyACM0";
    fw::PortCandidate adapter = Port("/dev/ttyUSB0", "usb");
    adapter.usbVendorId = "0403";
    adapter.usbProductId = "6001";
    // What a device reports may hold blanks and terminal controls (C1's
    // CSI too, in UTF-8 or as a bare byte): shown escaped.
    adapter.serialNumber = "A5 02\x1b[2J";
    // The literal is split because a hex escape takes all the hex digits that follow, and "\x9b2"
    // would be read as one character. Blanks stay as they are in this last column, whereas the one
    // in the serial number becomes an underscore so that the column remains a single word.
    adapter.description = "FTDI FT232R\t(ftdi_sio)\xc2\x9b"
                          "2J\x9b";
    const fw::PortCandidate com = Port("COM3", "serial");

    // Each column is as wide as its longest cell, header and escapes included, plus two spaces.
    // The escaped serial number is 12 characters long, so the next column starts 14 further on.
    // Vendor and product share one cell, and one dash stands for both when they are unknown.
    EXPECT_EQ(cli::PortListing({display, adapter, com}),
              "port          kind     usb id     serial        by-id name          description\n"
              "/dev/vkpdx    display  16c0:05e1  VK0042        usb-Vk_VK2200-if00  the display's "
              "fixed path, at /dev/ttyACM0\n"
              "/dev/ttyUSB0  usb      0403:6001  A5_02\\x1b[2J  -                   FTDI "
              "FT232R\\t(ftdi_sio)\\xc2\\x9b2J\\x9b\n"
              "COM3          serial   -          -             -                   -\n");
    // With one port the columns shrink to fit it, and the indent goes before the header as well as
    // the row.
    EXPECT_EQ(cli::PortListing({com}, "  "),
              "  port  kind    usb id  serial  by-id name  description\n"
              "  COM3  serial  -       -       -           -\n");
}

TEST(PortListing, SaysSoWhenThereIsNoPort) {
    // An empty list gives a sentence in place of a header with no rows, and it takes the same
    // indent.
    EXPECT_EQ(cli::PortListing({}), "no serial ports found\n");
    EXPECT_EQ(cli::PortListing({}, "  "), "  no serial ports found\n");
}

}  // namespace
