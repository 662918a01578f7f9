#pragma once
// The ports of a Windows machine: the display's interface when it opens; the
// devices of the Ports class and of the COM port interface as SetupAPI tells
// them (port name, friendly name, USB ids and serial number); and the COM
// ports the serial drivers enter under the registry's
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value name: the driver's device, such
// as \Device\Serial0 or \Device\USBSER000; data: the port, such as COM3),
// which also holds ports of no Plug and Play device (Wine's among them).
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

// One device with a port, as SetupAPI tells it; texts in UTF-8.
struct PortDevice {
    CString port;              // the "PortName" value of its device key: COM3
    CString friendlyName;      // "USB Serial Port (COM3)"
    CString hardwareId;        // the first of its hardware ids
    CString instanceId;        // "USB\VID_0403&PID_6001\A600XYZ"
    CString parentInstanceId;  // the instance id of the device above it
};

// The present devices of the Ports class and of the COM port interface,
// each once; printer ports (LPTn) and devices without a port name left out.
std::vector<PortDevice> ReadPortDevices();

// The candidates: the display's interface first when it opened, then one per
// port name (the first of names equal in any case), the devices' before the
// key's. A device's port shows its friendly name (else the key's device name
// for it) and, on USB, its ids; a port only the key names shows the device
// name.
std::vector<fw::PortCandidate> PortsFromSystem(const std::vector<PortDevice>& devices,
                                               const std::vector<SerialCommValue>& values,
                                               const CString& displayPath, bool displayOpens);

// The USB device of `port` (any spelling: COM3, com3, \\.\COM3) among
// `devices`, from its hardware, instance and parent ids; empty ids for a
// port of no USB device, or one no device has (a port only SERIALCOMM names).
fw::UsbIds UsbIdsAmong(const std::vector<PortDevice>& devices, const CString& port);

class RegistrySerialPorts : public fw::ISerialPorts {
public:
    // The display's interface is probed through `comm`, as the program's
    // start-up probes it.
    explicit RegistrySerialPorts(fw::ICommApi& comm) : m_comm(comm) {}

    std::vector<fw::PortCandidate> List(const CString& displayPath) override;
    // The USB device of `port`, as SetupAPI tells it; nothing is opened.
    fw::UsbIds UsbIdsOf(const CString& port);

private:
    fw::ICommApi& m_comm;
};

}  // namespace win32
