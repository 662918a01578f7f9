#include "cli/base/port_names.h"

#include <algorithm>

#include "cli/base/printable.h"

namespace cli {

bool IsPortPattern(const CString& port) {
    return port.find_first_of("*?[") != CString::npos;
}

CString PortFromStartDirectory(const CString& port, const CString& startDirectory) {
    if (port.empty() || port[0] == '/' || startDirectory.empty()) return port;
    CString rest = port;
    while (rest.size() > 2 && rest[0] == '.' && rest[1] == '/') {
        rest.erase(0, 2);
        while (rest.size() > 1 && rest[0] == '/') rest.erase(0, 1);
    }
    return startDirectory + (startDirectory.back() == '/' ? "" : "/") + rest;
}

CString PortNames::DeviceOf(const CString& name) const {
    return m_p.portIdentity ? m_p.portIdentity(name) : name;
}

bool PortNames::Resolve(const std::vector<CString>& named, bool wait, const CString& startDirectory,
                        std::string& refusal) {
    m_ports = named;
    m_patterns.clear();
    // A pattern stands for the ports it matches, in order; one that matches
    // none stays as typed, and fails as a port that is not there. The station
    // matches its patterns again as devices come: one that matches none yet
    // is no port until it does.
    if (m_p.expandPort) {
        std::vector<CString> ports;
        for (const CString& port : named) {
            std::vector<CString> matched = m_p.expandPort(port);
            const bool pattern = wait && IsPortPattern(port);
            if (pattern) m_patterns.push_back(port);
            if (matched.empty() && !pattern) matched.push_back(port);
            for (CString& m : matched)
                if (std::find(ports.begin(), ports.end(), m) == ports.end())
                    ports.push_back(std::move(m));
        }
        m_ports = std::move(ports);
    }
    if (!startDirectory.empty()) {
        for (CString& port : m_ports) port = PortFromStartDirectory(port, startDirectory);
        for (CString& pattern : m_patterns)
            pattern = PortFromStartDirectory(pattern, startDirectory);
    }
    for (const CString& port : named) {
        if (!fw::IsUsbPortName(port)) continue;
#ifdef _WIN32
        // A mistyped usb: name would wait for a device that cannot exist.
        if (fw::ParseUsbPortName(port)) continue;
        refusal = "the port '" + Printable(port) +
                  "' is no usb: name: usb:VID:PID or usb:VID:PID:SERIAL, the ids as four hex "
                  "digits";
#else
        // A usb: name is Windows' stable name; here the system has its own.
        refusal = "the port '" + Printable(port) +
                  "' is a usb: name, which only Windows resolves; on Linux, name the port "
                  "by /dev/serial/by-id/...";
#endif
        return false;
    }
    // One display, one download: a second name of a port's device (a link
    // and its target, /dev/ttyUSB0 and its /dev/serial/by-id name) would
    // flash the display twice at once. Refused rather than merged: one
    // spelling kept would be a guess, and the line expected two displays.
    std::vector<CString> devices;
    for (const CString& port : m_ports) devices.push_back(DeviceOf(port));
    for (std::size_t i = 0; i < m_ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (m_ports[i] == m_ports[j]) {
                refusal = "the port '" + Printable(m_ports[i]) + "' is named twice";
                return false;
            } else if (devices[i] == devices[j]) {
                refusal = "the ports '";
                refusal += Printable(m_ports[j]);
                refusal += "' and '";
                refusal += Printable(m_ports[i]);
                refusal += "' are one device, named twice";
                return false;
            }
    return true;
}

std::vector<PortMatch> PortNames::MatchAgain(const std::vector<CString>& taken) {
    std::vector<PortMatch> found;
    if (!m_p.expandPort) return found;
    std::vector<CString> ports = taken;
    for (const CString& pattern : m_patterns)
        for (const CString& match : m_p.expandPort(pattern)) {
            if (std::find(ports.begin(), ports.end(), match) != ports.end() ||
                m_refused.count(match) != 0)
                continue;
            const CString device = DeviceOf(match);
            const auto same = std::find_if(ports.begin(), ports.end(),
                                           [&](const CString& p) { return DeviceOf(p) == device; });
            if (same != ports.end()) {
                m_refused.insert(match);
                found.push_back({match, static_cast<std::size_t>(same - ports.begin())});
                continue;
            }
            ports.push_back(match);
            found.push_back({match, std::nullopt});
        }
    return found;
}

}  // namespace cli
