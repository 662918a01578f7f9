/*
 * Turns port patterns and usb: names into COM ports by matching them against the system's port
 * list. The free functions work on lists passed to them; NamedPorts feeds them a new listing for
 * each call. UsbNamedComm resolves a usb: name before it opens, locks or checks a port, and passes
 * the resulting port to the inner comm object. It keeps two things between calls: which port each
 * usb: name locked, and whether the last failure was its own or the inner object's.
 */
#include "platform/win32/named_ports.h"

#include <algorithm>
#include <string>

#include "framework/text.h"
#include "platform/win32/port_lock.h"
#include "platform/win32/win32.h"

namespace win32 {

std::vector<CString> PresentComPorts() {
    std::vector<CString> present;
    char target[512];
    for (int n = 1; n <= 256; ++n) {
        const CString name = "COM" + std::to_string(n);
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) present.push_back(name);
    }
    return present;
}

// A port that is both listed and present is in the result twice, once from each list.
std::vector<CString> PatternCandidates(const std::vector<fw::PortCandidate>& listed,
                                       const std::vector<CString>& present) {
    std::vector<CString> names;
    for (const fw::PortCandidate& port : listed)
        if (port.kind != fw::kPortKindDisplay) names.push_back(port.path);
    for (const CString& port : present) names.push_back(port);
    return names;
}

// The result has three forms: `port` filled when the name leads somewhere, `why` filled when it
// cannot be followed, and both empty when no device matches. "COM3" comes back as itself without a
// look at `ports`.
fw::UsbPortTarget TargetAmong(const std::vector<fw::PortCandidate>& ports, const CString& name) {
    fw::UsbPortTarget target;
    if (!fw::IsUsbPortName(name)) {
        target.port = name;
        return target;
    }
    const std::optional<fw::UsbPortName> parsed = fw::ParseUsbPortName(name);
    if (!parsed) {
        target.why =
            "is no usb: name: usb:VID:PID or usb:VID:PID:SERIAL, the ids as four hex digits";
        return target;
    }
    return fw::ResolveUsbPortName(*parsed, ports);
}

fw::PortStableNames StableNamesOf(const std::vector<fw::PortCandidate>& ports,
                                  const CString& port) {
    fw::PortStableNames names;
    const fw::UsbPortTarget target = TargetAmong(ports, port);
    const bool byDevice = fw::IsUsbPortName(port);
    if (byDevice) names.port = target.port;
    if (target.port.empty()) {
        if (byDevice) names.byId = port;
        return names;
    }
    // Lock names are compared because they are the same for every spelling: "com3" and "\\.\COM3"
    // both match a candidate listed as COM3.
    const CString lock = PortLockName(target.port);
    for (const fw::PortCandidate& candidate : ports)
        if (PortLockName(candidate.path) == lock) {
            names.usbSerial = candidate.serialNumber;
            names.byId = fw::UsbPortNameOf(candidate);
            break;
        }
    if (names.byId.empty() && byDevice) names.byId = port;
    return names;
}

std::vector<CString> NamedPorts::Expand(const CString& pattern) {
    return fw::MatchPortNames(pattern, PatternCandidates(m_list(), m_present()));
}

fw::UsbPortTarget NamedPorts::Resolve(const CString& name) {
    // The empty list is enough here, since a plain name never reads it; this spares a listing.
    if (!fw::IsUsbPortName(name)) return TargetAmong({}, name);
    return TargetAmong(m_list(), name);
}

std::vector<fw::PortStableNames> NamedPorts::StableNames(const std::vector<CString>& ports) {
    // One listing serves all the ports, so the answers agree with each other, and entry i belongs
    // to ports[i].
    const std::vector<fw::PortCandidate> listed = m_list();
    std::vector<fw::PortStableNames> all;
    for (const CString& port : ports) all.push_back(StableNamesOf(listed, port));
    return all;
}

bool UsbNamedComm::Target(const CString& name, CString& port) {
    // Cleared first, so that after a name that resolves, LastOpenFailure reports the inner
    // object's failure and not an older one from here.
    m_ownFailure = false;
    if (!fw::IsUsbPortName(name)) {
        port = name;
        return true;
    }
    const fw::UsbPortTarget target = m_resolve(name);
    port = target.port;
    if (!port.empty()) return true;
    m_ownFailure = true;
    m_failure = fw::OpenFailure();
    if (target.why.empty()) {
        // As a COM port that is not there.
        m_failure.kind = fw::OpenFailure::Kind::System;
        m_failure.cause = fw::OpenFailure::Cause::Missing;
        m_failure.code = ERROR_FILE_NOT_FOUND;
        m_failure.text = "no USB device of these ids is plugged in";
    } else {
        m_failure.kind = fw::OpenFailure::Kind::NotAPort;
        m_failure.text = target.why;
    }
    return false;
}

fw::PortHandle UsbNamedComm::OpenExclusive(const CString& name) {
    CString port;
    if (!Target(name, port)) return fw::kInvalidPort;
    return m_inner.OpenExclusive(port);
}

fw::PortLock UsbNamedComm::LockPort(const CString& name) {
    CString port;
    // No port to lock: the download fails as an open would, for the reason given.
    if (!Target(name, port)) return fw::PortLock::InUse;
    const fw::PortLock lock = m_inner.LockPort(port);
    // Only a usb: name differs from its port, so plain names are not recorded and UnlockPort
    // passes them straight on.
    if (lock == fw::PortLock::Held && port != name) m_locked[name] = port;
    return lock;
}

void UsbNamedComm::UnlockPort(const CString& name) {
    // The lock taken, even when the device has gone from that port since.
    const auto held = m_locked.find(name);
    if (held == m_locked.end()) {
        // A usb: name without a record holds no lock. It is not resolved again, as it could now
        // lead to a port locked under another name.
        if (!fw::IsUsbPortName(name)) m_inner.UnlockPort(name);
        return;
    }
    m_inner.UnlockPort(held->second);
    m_locked.erase(held);
}

bool UsbNamedComm::PortLockTaken(const CString& name) {
    CString port;
    const bool known = Target(name, port);
    // A look is no open: a name that leads nowhere counts as not taken and leaves no failure
    // behind.
    m_ownFailure = false;
    return known && m_inner.PortLockTaken(port);
}

fw::OpenFailure UsbNamedComm::LastOpenFailure() const {
    return m_ownFailure ? m_failure : m_inner.LastOpenFailure();
}

}  // namespace win32
