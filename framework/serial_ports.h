#pragma once
// The ports a display may be on, as a platform finds them: the display's
// fixed path when it is there, and the machine's serial ports with what the
// system knows of each. Nothing is opened but the fixed path on platforms
// whose fixed path is a driver interface (Windows), and serial ports never.

#include <optional>
#include <string>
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
    CString byId;       // the link under /dev/serial/by-id, or the usb: name, that leads to it
    CString usbSerial;  // the USB device's serial number
    // Where the port was named by its device (a usb: name): the port that
    // name led to at the look; empty otherwise.
    CString port;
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

// Whether the port name `name` matches the --port pattern `pattern`: '*'
// any run of characters, '?' one, letters in any case (as Windows compares
// its device names); every other character stands for itself.
bool PortNameMatchesNoCase(const CString& pattern, const CString& name);
// The names of `names` that `pattern` matches, each once (the first of names
// equal in any case), with runs of digits in number order: COM2 before COM10.
std::vector<CString> MatchPortNames(const CString& pattern, const std::vector<CString>& names);

// A port named by the USB device on it, whichever port the system gives it:
// "usb:VID:PID:SERIAL", or "usb:VID:PID" for the one device of those ids.
struct UsbPortName {
    CString vendorId;   // four lower-case hex digits
    CString productId;  // four lower-case hex digits
    CString serial;     // as the device reports it; "": the one device of the ids
};

// Whether `name` begins as a usb: name does ("usb:", in any case).
bool IsUsbPortName(const CString& name);
// The usb: name's parts; none when it is not one (ids of four hex digits in
// any case, a serial of 1 to 64 printable ASCII characters).
std::optional<UsbPortName> ParseUsbPortName(const CString& name);
// The usb: name of a candidate on USB that reports a serial number
// ("usb:0403:6001:A600XYZ"); "" for any other.
CString UsbPortNameOf(const PortCandidate& port);

// What a usb: name leads to now among the system's ports: the port of its
// device; none plugged in (both empty); or `why` it cannot say, to follow
// the name ("is 2 devices plugged in (COM5, COM7): ..."): more than one
// device of its ids, or of its ids and serial, plugged in.
struct UsbPortTarget {
    CString port;
    std::string why;
};
UsbPortTarget ResolveUsbPortName(const UsbPortName& name, const std::vector<PortCandidate>& ports);

}  // namespace fw
