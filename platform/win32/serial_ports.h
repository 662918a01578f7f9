#pragma once
// The ports of a Windows machine: the display's interface when it opens,
// and the COM ports the serial drivers enter under the registry's
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value name: the driver's device, such
// as \Device\Serial0 or \Device\USBSER000; data: the port, such as COM3).
// COM ports are not opened: opening one raises its DTR and RTS, and a
// port that another program holds would not be listed.

#include <vector>

#include "framework/comm.h"
#include "framework/serial_ports.h"

namespace win32 {

// One value of the SERIALCOMM key.
struct SerialCommValue {
    CString device;  // the value's name
    CString port;    // its data
};

// The SERIALCOMM key's values in the registry's order; none when the key
// is missing (a machine without serial ports has none).
std::vector<SerialCommValue> ReadSerialCommKey();

// The candidates from the key's values: one per port name (the first of
// equal names), and the display's interface first when it opened.
std::vector<fw::PortCandidate> PortsFromSerialComm(const std::vector<SerialCommValue>& values,
                                                   const CString& displayPath, bool displayOpens);

class RegistrySerialPorts : public fw::ISerialPorts {
public:
    // The display's interface is probed through `comm`, as the program's
    // start-up probes it.
    explicit RegistrySerialPorts(fw::ICommApi& comm) : m_comm(comm) {}

    std::vector<fw::PortCandidate> List(const CString& displayPath) override;

private:
    fw::ICommApi& m_comm;
};

}  // namespace win32
