#pragma once
// The ports a display may be on, as a platform finds them: the display's
// fixed path when it is there, and the machine's serial ports with what the
// system knows of each. Nothing is opened but the fixed path on platforms
// whose fixed path is a driver interface (Windows), and serial ports never.

#include <vector>

#include "framework/types.h"

namespace fw {

// What a candidate port is.
inline constexpr const char* kPortKindDisplay = "display";  // the display's fixed path
inline constexpr const char* kPortKindUsb = "usb";          // a serial port on USB
inline constexpr const char* kPortKindSerial = "serial";    // any other serial port

// One port an operator may name with --port. Fields the system does not tell
// are empty.
struct PortCandidate {
    CString path;          // what --port takes: /dev/ttyUSB0, COM3, the fixed path
    CString kind;          // one of the kinds above
    CString usbVendorId;   // four hex digits, as the device reports them
    CString usbProductId;  // four hex digits
    CString serialNumber;  // the USB device's serial number
    CString byIdName;      // its name under /dev/serial/by-id
    CString description;   // maker and product, the driver, or where the path leads
};

// The names a port's device keeps whichever port it is plugged into, for the
// download log; empty where the system has none.
struct PortStableNames {
    CString byId;       // the link under /dev/serial/by-id that leads to it
    CString usbSerial;  // the USB device's serial number
};

class ISerialPorts {
public:
    virtual ~ISerialPorts() = default;
    // The candidates in the order PortOrder gives: the display's fixed path
    // `displayPath` first when it is there, then the serial ports.
    virtual std::vector<PortCandidate> List(const CString& displayPath) = 0;
};

// True when `a` goes before `b` in a listing: the display's path first, then
// by path with runs of digits compared as numbers (COM2 before COM10,
// ttyUSB2 before ttyUSB10).
bool PortOrder(const PortCandidate& a, const PortCandidate& b);
// Sorts stably by PortOrder.
void SortPorts(std::vector<PortCandidate>& ports);

// What the ids of a Windows device tell of a port on USB.
struct UsbIds {
    CString vendorId;      // four lower-case hex digits, as Linux shows them; empty: not USB
    CString productId;     // four lower-case hex digits
    CString serialNumber;  // empty when the device reports none
};

// The ids from a device's hardware id ("USB\VID_0403&PID_6001&REV_0600",
// "FTDIBUS\COMPORT&VID_0403&PID_6001") and its instance id. The instance
// id's last part is the serial number of a USB device that reports one
// ("USB\VID_0403&PID_6001\A600XYZ"); the system makes up one with '&' in
// it for a device that does not. A port that is one interface of a composite
// device ("USB\VID_2341&PID_0043&MI_00\6&2C5E&0&0000"), or that an FTDI
// driver's own bus serves, has its serial number in the id of the device
// above it, `parentInstanceId`, which has the same vendor and product.
UsbIds UsbIdsOfDevice(const CString& hardwareId, const CString& instanceId,
                      const CString& parentInstanceId);

}  // namespace fw
