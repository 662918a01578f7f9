#include "framework/serial_ports.h"

#include <algorithm>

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

}  // namespace fw
