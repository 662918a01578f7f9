#include "platform/win32/serial_ports.h"

#include <algorithm>
#include <string_view>

#include "framework/text.h"
#include "platform/win32/port_lock.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

// After win32.h, which brings in <windows.h>.
#include <cfgmgr32.h>
#include <setupapi.h>

namespace win32 {

// In this key a value's name is the driver's device and its data the port name. An entry that
// cannot be read or is no REG_SZ is passed over, and the rest still count.
std::vector<SerialCommValue> ReadSerialCommKey() {
    std::vector<SerialCommValue> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS)
        return values;
    DWORD count = 0, maxName = 0, maxData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        // The longest name is reported without its terminating null, which RegEnumValueA does
        // write: hence one more.
        std::vector<char> name(maxName + 1);
        std::vector<BYTE> data(maxData + 1);
        for (DWORD i = 0; i < count; ++i) {
            // Both lengths go in as room and come out as length used, so they are set afresh for
            // each value.
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size() - 1);
            DWORD type = 0;
            if (::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                                &dataLength) != ERROR_SUCCESS ||
                type != REG_SZ)
                continue;
            // The data need not end in a null: it ends at its length or its first null.
            CString port(reinterpret_cast<const char*>(data.data()), dataLength);
            // Five bytes of "COM3" and a null become the four characters "COM3"; without the cut
            // the null would stay in the name and spoil later comparisons.
            port.resize(port.find('\0') == CString::npos ? port.size() : port.find('\0'));
            if (port.empty()) continue;
            values.push_back({CString(name.data(), nameLength), port});
        }
    }
    ::RegCloseKey(key);
    return values;
}

namespace {

// The Ports class, and the interface of COM ports some drivers of other
// classes (modems) register.
const GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// A text the system gave in a buffer of `bytes` bytes: up to its first null
// (the first string of a list of them).
CString TextOf(const std::vector<wchar_t>& buffer, DWORD bytes) {
    // The byte count is capped at the buffer, so a length too large cannot read past its end.
    const std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size());
    std::wstring_view text(buffer.data(), units);
    // With no null, find gives npos, the largest value, and min then takes the whole text.
    return Utf8(text.substr(0, std::min(text.size(), text.find(L'\0'))));
}

// The first try has room for 512 units, 1024 bytes; a longer property gets a second try at the
// size the system asked for. A property the device lacks, or one that is no text, comes back
// empty.
CString DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    std::vector<wchar_t> buffer(512);
    DWORD type = 0;
    DWORD needed = 0;
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (::SetupDiGetDeviceRegistryPropertyW(
                set, &info, property, &type, reinterpret_cast<BYTE*>(buffer.data()), size, &needed))
            return type == REG_SZ || type == REG_MULTI_SZ ? TextOf(buffer, size) : CString();
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        // The added unit covers an odd byte count and leaves a null at the end: 1500 bytes needed
        // give 751 units. TextOf gets the size of the whole buffer, not of the data, and relies on
        // that null.
        buffer.assign(needed / sizeof(wchar_t) + 1, L'\0');
    }
    return CString();
}

// This call counts its buffer in characters, TextOf in bytes.
CString InstanceId(HDEVINFO set, SP_DEVINFO_DATA& info) {
    std::vector<wchar_t> buffer(MAX_DEVICE_ID_LEN + 1);
    if (!::SetupDiGetDeviceInstanceIdW(set, &info, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       nullptr))
        return CString();
    return TextOf(buffer, static_cast<DWORD>(buffer.size() * sizeof(wchar_t)));
}

// The parent is the next device up in the device tree. If either call fails the id is empty, and
// the port is still listed.
CString ParentInstanceId(DEVINST device) {
    DEVINST parent = 0;
    std::vector<wchar_t> buffer(MAX_DEVICE_ID_LEN + 1);
    if (::CM_Get_Parent(&parent, device, 0) != CR_SUCCESS ||
        ::CM_Get_Device_IDW(parent, buffer.data(), static_cast<ULONG>(buffer.size()), 0) !=
            CR_SUCCESS)
        return CString();
    return TextOf(buffer, static_cast<DWORD>(buffer.size() * sizeof(wchar_t)));
}

// The "PortName" value of the device's own key.
CString PortName(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    // A failed open gives INVALID_HANDLE_VALUE here, not null as with other registry keys.
    if (key == INVALID_HANDLE_VALUE) return CString();
    std::vector<wchar_t> buffer(256);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const bool read =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                           &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    ::RegCloseKey(key);
    // The query has set `size` to the bytes it read, so the text ends there even if stored without
    // a null.
    return read ? TextOf(buffer, size) : CString();
}

// Appends the devices of one class or interface to those already in `devices`, which must be the
// list of the earlier calls for duplicates to be found.
void AddDevices(const GUID& guid, DWORD flags, std::vector<PortDevice>& devices) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA info{};
    // The enumeration fails unless the size is set first.
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        PortDevice device;
        device.instanceId = InstanceId(set, info);
        device.port = PortName(set, info);
        // The Ports class holds parallel ports as well, and a device without a port name cannot be
        // opened as one.
        if (device.port.empty() || fw::BeginsNoCase(device.port, "LPT")) continue;
        bool seen = false;
        for (const PortDevice& other : devices)
            seen = seen || other.instanceId == device.instanceId;
        // A device can be in both the class and the interface; the first record stays. The slower
        // look-ups come after this test, so a duplicate does without them.
        if (seen) continue;
        device.friendlyName = DeviceProperty(set, info, SPDRP_FRIENDLYNAME);
        device.hardwareId = DeviceProperty(set, info, SPDRP_HARDWAREID);
        device.parentInstanceId = ParentInstanceId(info.DevInst);
        devices.push_back(device);
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

bool Listed(const std::vector<fw::PortCandidate>& ports, const CString& path) {
    for (const fw::PortCandidate& port : ports)
        if (fw::EqualNoCase(port.path, path)) return true;
    return false;
}

}  // namespace

std::vector<PortDevice> ReadPortDevices() {
    std::vector<PortDevice> devices;
    AddDevices(kPortsClass, DIGCF_PRESENT, devices);
    // The flag says that the GUID names an interface, not a setup class. In both calls
    // DIGCF_PRESENT leaves out devices that are installed but not plugged in.
    AddDevices(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, devices);
    return devices;
}

// Entries are added in order of precedence: the display, the devices, then the registry values,
// and a path already listed is not added again. With a device on COM3 and values for COM3 and
// COM1, COM3 comes from the device and COM1 from its value.
std::vector<fw::PortCandidate> PortsFromSystem(const std::vector<PortDevice>& devices,
                                               const std::vector<SerialCommValue>& values,
                                               const CString& displayPath, bool displayOpens) {
    std::vector<fw::PortCandidate> ports;
    if (displayOpens) {
        fw::PortCandidate display;
        display.path = displayPath;
        display.kind = fw::kPortKindDisplay;
        display.description = "the display's interface";
        ports.push_back(display);
    }
    for (const PortDevice& device : devices) {
        if (Listed(ports, device.port)) continue;
        fw::PortCandidate port;
        port.path = device.port;
        port.kind = fw::kPortKindSerial;
        port.description = device.friendlyName;
        // Only an empty description is filled, so a friendly name stays and the first matching
        // value wins over later ones.
        for (const SerialCommValue& value : values)
            if (port.description.empty() && fw::EqualNoCase(value.port, device.port))
                port.description = value.device;
        const fw::UsbIds usb =
            fw::UsbIdsOfDevice(device.hardwareId, device.instanceId, device.parentInstanceId);
        // Without a vendor id the port stays a plain serial one and its USB fields stay empty.
        if (!usb.vendorId.empty()) {
            port.kind = fw::kPortKindUsb;
            port.usbVendorId = usb.vendorId;
            port.usbProductId = usb.productId;
            port.serialNumber = usb.serialNumber;
        }
        ports.push_back(port);
    }
    // What is left are ports whose driver entered them in the registry but which no listed device
    // names.
    for (const SerialCommValue& value : values) {
        if (Listed(ports, value.port)) continue;
        fw::PortCandidate port;
        port.path = value.port;
        port.kind = fw::kPortKindSerial;
        port.description = value.device;
        ports.push_back(port);
    }
    // Sorted last, since the order of insertion decided which source won.
    fw::SortPorts(ports);
    return ports;
}

std::vector<fw::PortCandidate> RegistrySerialPorts::List(const CString& displayPath) {
    bool displayOpens = false;
    if (!displayPath.empty()) {
        // Opened only to see whether it can be, and closed before the devices are read, so listing
        // keeps no hold on the port.
        const fw::PortHandle handle = m_comm.OpenExclusive(displayPath);
        displayOpens = handle != fw::kInvalidPort;
        if (displayOpens) m_comm.CloseHandle(handle);
    }
    return PortsFromSystem(ReadPortDevices(), ReadSerialCommKey(), displayPath, displayOpens);
}

fw::UsbIds UsbIdsAmong(const std::vector<PortDevice>& devices, const CString& port) {
    const CString lock = PortLockName(port);
    for (const PortDevice& device : devices)
        if (PortLockName(device.port) == lock)
            return fw::UsbIdsOfDevice(device.hardwareId, device.instanceId,
                                      device.parentInstanceId);
    return fw::UsbIds();
}

fw::UsbIds RegistrySerialPorts::UsbIdsOf(const CString& port) {
    return UsbIdsAmong(ReadPortDevices(), port);
}

}  // namespace win32
