#include "framework/serial_ports.h"

#include <algorithm>
#include <utility>

#include "codec/hex.h"
#include "framework/text.h"

namespace fw {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1, 0, 1 as `a` goes before, with, or after `b`: text byte by byte, a run
// of digits as its number (leading zeros aside), the shorter text first.
int NaturalCompare(const CString& a, const CString& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            std::size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The four hex digits after `key` ("VID_") where it begins a field of the
// id (after '\\', '&' or '+'), lower-cased; empty when there are none.
CString IdField(const CString& id, const CString& key) {
    const CString upper = UpperCase(id);
    for (std::size_t at = upper.find(key); at != CString::npos; at = upper.find(key, at + 1)) {
        const bool starts =
            at > 0 && (id[at - 1] == '\\' || id[at - 1] == '&' || id[at - 1] == '+');
        const std::size_t end = at + key.size() + 4;
        if (!starts || end > id.size()) continue;
        if (end < id.size() && codec::IsHexDigit(id[end])) continue;
        CString digits = id.substr(at + key.size(), 4);
        if (!std::all_of(digits.begin(), digits.end(), codec::IsHexDigit)) continue;
        for (char& c : digits) c = AsciiLower(c);
        return digits;
    }
    return CString();
}

// The parts of an instance id between its backslashes.
std::vector<CString> IdParts(const CString& id) {
    std::vector<CString> parts(1);
    for (const char c : id)
        if (c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// The serial number in a USB device's instance id; empty when the system
// made up the instance part, or the id is no USB device's, or one
// interface's of a composite device.
CString UsbSerial(const CString& instanceId) {
    const std::vector<CString> parts = IdParts(instanceId);
    if (parts.size() != 3 || !EqualNoCase(parts[0], "USB") || parts[2].empty()) return CString();
    if (UpperCase(parts[1]).find("&MI_") != CString::npos) return CString();
    return parts[2].find('&') == CString::npos ? parts[2] : CString();
}

}  // namespace

UsbIds UsbIdsOfDevice(const CString& hardwareId, const CString& instanceId,
                      const CString& parentInstanceId) {
    UsbIds ids;
    ids.vendorId = IdField(hardwareId, "VID_");
    ids.productId = IdField(hardwareId, "PID_");
    if (ids.vendorId.empty() || ids.productId.empty()) return UsbIds();
    ids.serialNumber = UsbSerial(instanceId);
    // The device above: a composite device over its interface, the USB
    // device under an FTDI driver's own bus; a hub, whose ids differ, is not.
    if (ids.serialNumber.empty() && IdField(parentInstanceId, "VID_") == ids.vendorId &&
        IdField(parentInstanceId, "PID_") == ids.productId)
        ids.serialNumber = UsbSerial(parentInstanceId);
    return ids;
}

bool PortOrder(const PortCandidate& a, const PortCandidate& b) {
    const bool aDisplay = a.kind == kPortKindDisplay;
    const bool bDisplay = b.kind == kPortKindDisplay;
    if (aDisplay != bDisplay) return aDisplay;
    return NaturalCompare(a.path, b.path) < 0;
}

void SortPorts(std::vector<PortCandidate>& ports) {
    std::stable_sort(ports.begin(), ports.end(), PortOrder);
}

namespace {

// The glob of PortNameMatchesNoCase from `p` in the pattern and `n` in the
// name; a '*' tries each run, from the shortest, in a bounded loop.
bool GlobNoCase(const CString& pattern, std::size_t p, const CString& name, std::size_t n) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            for (std::size_t from = n; from <= name.size(); ++from)
                if (GlobNoCase(pattern, p, name, from)) return true;
            return false;
        }
        if (n == name.size()) return false;
        if (c != '?' && AsciiLower(c) != AsciiLower(name[n])) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

bool HexId(const CString& text, CString& id) {
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), codec::IsHexDigit)) return false;
    id = text;
    for (char& c : id) c = AsciiLower(c);
    return true;
}

}  // namespace

bool PortNameMatchesNoCase(const CString& pattern, const CString& name) {
    return GlobNoCase(pattern, 0, name, 0);
}

std::vector<CString> MatchPortNames(const CString& pattern, const std::vector<CString>& names) {
    // Each match as its name and its name in one case, which orders it.
    std::vector<std::pair<CString, CString>> matched;
    for (const CString& name : names) {
        if (!PortNameMatchesNoCase(pattern, name)) continue;
        const CString upper = UpperCase(name);
        const bool seen = std::any_of(matched.begin(), matched.end(),
                                      [&](const auto& m) { return m.second == upper; });
        if (!seen) matched.emplace_back(name, upper);
    }
    std::stable_sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
        return NaturalCompare(a.second, b.second) < 0;
    });
    std::vector<CString> found;
    for (const auto& m : matched) found.push_back(m.first);
    return found;
}

bool IsUsbPortName(const CString& name) {
    return BeginsNoCase(name, "usb:");
}

std::optional<UsbPortName> ParseUsbPortName(const CString& name) {
    if (!IsUsbPortName(name)) return std::nullopt;
    const CString rest = name.substr(4);
    const std::size_t first = rest.find(':');
    if (first == CString::npos) return std::nullopt;
    const std::size_t second = rest.find(':', first + 1);
    UsbPortName parsed;
    if (!HexId(rest.substr(0, first), parsed.vendorId)) return std::nullopt;
    const CString product =
        rest.substr(first + 1, second == CString::npos ? CString::npos : second - first - 1);
    if (!HexId(product, parsed.productId)) return std::nullopt;
    if (second != CString::npos) {
        parsed.serial = rest.substr(second + 1);
        if (parsed.serial.empty() || parsed.serial.size() > 64) return std::nullopt;
        for (const char c : parsed.serial)
            if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return parsed;
}

CString UsbPortNameOf(const PortCandidate& port) {
    if (port.usbVendorId.empty() || port.usbProductId.empty() || port.serialNumber.empty())
        return CString();
    CString name = "usb:" + port.usbVendorId + ":" + port.usbProductId + ":";
    for (char& c : name) c = AsciiLower(c);
    return name + port.serialNumber;
}

UsbPortTarget ResolveUsbPortName(const UsbPortName& name, const std::vector<PortCandidate>& ports) {
    std::vector<const PortCandidate*> found;
    for (const PortCandidate& port : ports) {
        CString vendor = port.usbVendorId, product = port.usbProductId;
        for (char& c : vendor) c = AsciiLower(c);
        for (char& c : product) c = AsciiLower(c);
        if (vendor != name.vendorId || product != name.productId) continue;
        if (!name.serial.empty() && port.serialNumber != name.serial) continue;
        found.push_back(&port);
    }
    UsbPortTarget target;
    if (found.size() == 1) {
        target.port = found[0]->path;
    } else if (found.size() > 1) {
        const CString ids = "usb:" + name.vendorId + ":" + name.productId;
        target.why = "is " + std::to_string(found.size()) + " devices plugged in (";
        for (std::size_t i = 0; i < found.size(); ++i)
            target.why += (i ? ", " : "") + found[i]->path;
        // Devices that report one serial number between them cannot be told apart.
        target.why += name.serial.empty()
                          ? "): name one by its serial number, as " + ids + ":SERIAL"
                          : "), with one serial number between them";
    }
    return target;
}

}  // namespace fw
