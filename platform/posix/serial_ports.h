#pragma once
// The ports of a Linux machine as sysfs and /dev tell them: the display's
// fixed path when it is there, and every tty with a device behind it (real
// serial lines, USB adapters and CDC-ACM devices) whose node is in /dev,
// with its USB ids, serial number, maker and product, and its name under
// /dev/serial/by-id. Nothing is opened.

#include "framework/serial_ports.h"

namespace posix {

class SysfsSerialPorts : public fw::ISerialPorts {
public:
    // `sysRoot` and `devRoot` stand for /sys and /dev (a test gives a tree of its own).
    explicit SysfsSerialPorts(CString sysRoot = "/sys", CString devRoot = "/dev");

    std::vector<fw::PortCandidate> List(const CString& displayPath) override;
    // The by-id link and USB serial number of each port named (any name of
    // it), from one listing; empty where it has none, or is no port here.
    std::vector<fw::PortStableNames> StableNames(const std::vector<CString>& ports);
    // The USB device of the tty `port` leads to (the node, or any link to
    // it: /dev/serial/by-id/..., the display's fixed path); empty ids for a
    // tty that is not on USB, a pseudo-terminal, or no tty at all. Nothing
    // is opened.
    fw::UsbIds UsbIdsOf(const CString& port);

private:
    CString m_sysRoot;
    CString m_devRoot;
};

}  // namespace posix
