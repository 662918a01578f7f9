#pragma once
// --usb-id: the USB devices a port may be, so that a run opens only the
// display's own device and never another on the same path (a barcode
// scanner or a modem that is a /dev/ttyACM too).

#include <optional>
#include <string>
#include <vector>

#include "framework/serial_ports.h"

namespace cli {

struct UsbIdMatch {
    std::string vendorId;   // four lower-case hex digits
    std::string productId;  // four lower-case hex digits
    std::string serial;     // "": any serial number
};

// "VID:PID" or "VID:PID:SERIAL", the ids as four hex digits in either case;
// none when the text is neither. The serial is 1 to 64 printable ASCII
// characters.
std::optional<UsbIdMatch> ParseUsbId(const std::string& text);

// Whether a device of `ids` (empty ids: no USB device) is one of `matches`.
// The ids compare in any case; the serial exactly.
bool UsbIdMatches(const std::vector<UsbIdMatch>& matches, const fw::UsbIds& ids);

}  // namespace cli
