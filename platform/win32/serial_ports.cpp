#include "platform/win32/serial_ports.h"

#include "platform/win32/win32.h"

namespace win32 {

std::vector<SerialCommValue> ReadSerialCommKey() {
    std::vector<SerialCommValue> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS)
        return values;
    DWORD count = 0, maxName = 0, maxData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<char> name(maxName + 1);
        std::vector<BYTE> data(maxData + 1);
        for (DWORD i = 0; i < count; ++i) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size() - 1);
            DWORD type = 0;
            if (::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(),
                                &dataLength) != ERROR_SUCCESS ||
                type != REG_SZ)
                continue;
            // The data need not end in a null: it ends at its length or its first null.
            CString port(reinterpret_cast<const char*>(data.data()), dataLength);
            port.resize(port.find('\0') == CString::npos ? port.size() : port.find('\0'));
            if (port.empty()) continue;
            values.push_back({CString(name.data(), nameLength), port});
        }
    }
    ::RegCloseKey(key);
    return values;
}

std::vector<fw::PortCandidate> PortsFromSerialComm(const std::vector<SerialCommValue>& values,
                                                   const CString& displayPath, bool displayOpens) {
    std::vector<fw::PortCandidate> ports;
    if (displayOpens) {
        fw::PortCandidate display;
        display.path = displayPath;
        display.kind = fw::kPortKindDisplay;
        display.description = "the display's interface";
        ports.push_back(display);
    }
    for (const SerialCommValue& value : values) {
        bool seen = false;
        for (const fw::PortCandidate& port : ports) seen = seen || port.path == value.port;
        if (seen) continue;
        fw::PortCandidate port;
        port.path = value.port;
        port.kind = fw::kPortKindSerial;
        port.description = value.device;
        ports.push_back(port);
    }
    fw::SortPorts(ports);
    return ports;
}

std::vector<fw::PortCandidate> RegistrySerialPorts::List(const CString& displayPath) {
    bool displayOpens = false;
    if (!displayPath.empty()) {
        const fw::PortHandle handle = m_comm.OpenExclusive(displayPath);
        displayOpens = handle != fw::kInvalidPort;
        if (displayOpens) m_comm.CloseHandle(handle);
    }
    return PortsFromSerialComm(ReadSerialCommKey(), displayPath, displayOpens);
}

}  // namespace win32
