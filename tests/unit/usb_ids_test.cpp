// The USB vendor, product and serial number of a port from the ids Windows
// gives its device, as --ports shows them.
#include <gtest/gtest.h>

#include "framework/serial_ports.h"

namespace {

// The rows fix where a serial number may come from. It is the part of the instance id after the
// last backslash, unless that part holds an ampersand, as in 5&2F3A1B&0&2. In that case, and on
// the FTDI bus, the parent's is taken, provided the parent has the same vendor and product:
// 2341:0043 under 2341:0043 gives one, 1a86:7523 under the hub 05E3:0610 does not.
TEST(UsbIdsOfDevice, FromHardwareInstanceAndParentIds) {
    const struct {
        const char* what;
        const char* hardwareId;
        const char* instanceId;
        const char* parentId;
        // A trailing space, as in "1a86:7523 ", means ids without a serial number; a lone colon
        // means that all three fields are empty. A device with a vendor but no product must come
        // out as the lone colon too, so half a pair is not reported.
        const char* want;  // vendor:product serial
    } cases[] = {
        {"USB device with a serial number", "USB\\VID_0403&PID_6001&REV_0600",
         "USB\\VID_0403&PID_6001\\A600XYZ", "USB\\ROOT_HUB20\\4&1B2C3D&0", "0403:6001 A600XYZ"},
        {"hex digits lower-cased as on Linux", "USB\\VID_10C4&PID_EA60&REV_0100",
         "USB\\VID_10C4&PID_EA60\\0001", "", "10c4:ea60 0001"},
        {"no serial number: the system's made-up instance", "USB\\VID_1A86&PID_7523&REV_0264",
         "USB\\VID_1A86&PID_7523\\5&2F3A1B&0&2", "USB\\ROOT_HUB30\\4&5&0", "1a86:7523 "},
        {"an interface of a composite device: the parent's serial",
         "USB\\VID_2341&PID_0043&REV_0001&MI_00", "USB\\VID_2341&PID_0043&MI_00\\6&2C5E&0&0000",
         "USB\\VID_2341&PID_0043\\85735313233351F0E1C1", "2341:0043 85735313233351F0E1C1"},
        {"an FTDI driver's own bus: the USB device above", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000", "USB\\VID_0403&PID_6001\\A600XYZ",
         "0403:6001 A600XYZ"},
        {"a hub above with a serial of its own is no source", "USB\\VID_1A86&PID_7523",
         "USB\\VID_1A86&PID_7523\\5&2F3A1B&0&2", "USB\\VID_05E3&PID_0610\\HUB0001", "1a86:7523 "},
        {"lower-case keys", "usb\\vid_0403&pid_6015", "usb\\vid_0403&pid_6015\\DK0ABC", "",
         "0403:6015 DK0ABC"},
        {"not on USB", "ACPI\\PNP0501", "ACPI\\PNP0501\\1", "ACPI\\PNP0A03\\0", ":"},
        {"a key inside another word is none", "ACPI\\XVID_0403&PID_6001", "ACPI\\X\\1", "", ":"},
        {"three digits are none", "USB\\VID_403&PID_6001", "USB\\VID_403&PID_6001\\A1", "", ":"},
        {"five digits are none", "USB\\VID_04031&PID_6001", "USB\\VID_04031&PID_6001\\A1", "", ":"},
        {"no product", "USB\\VID_0403", "USB\\VID_0403\\A1", "", ":"},
        {"empty", "", "", "", ":"},
    };
    for (const auto& c : cases) {
        const fw::UsbIds ids = fw::UsbIdsOfDevice(c.hardwareId, c.instanceId, c.parentId);
        // The space hangs on the vendor id alone, so a serial number returned without ids would
        // show right behind the colon and fail the row.
        EXPECT_EQ(ids.vendorId + ":" + ids.productId + (ids.vendorId.empty() ? "" : " ") +
                      ids.serialNumber,
                  c.want)
            << c.what;
    }
}

}  // namespace
