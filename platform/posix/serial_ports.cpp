#include "platform/posix/serial_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace posix {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute without its line end; empty when it is not there.
CString Attribute(const fs::path& dir, const char* name) {
    std::ifstream in(dir / name);
    CString value;
    if (!in || !std::getline(in, value)) return CString();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' ||
                              value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

// The last part of where a link points: a driver's or a subsystem's name.
CString LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? CString() : target.filename().string();
}

// The names of a directory's entries, sorted; none when it cannot be read.
std::vector<CString> Entries(const fs::path& dir) {
    std::vector<CString> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool Inside(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The driver that serves a tty's device: the serial core's own port devices
// (subsystem serial-base) stand between a UART and its tty on newer kernels,
// so the first device above them that has a driver names it.
CString DriverOf(fs::path device, const fs::path& sysDevices) {
    while (Inside(device, sysDevices) && device != sysDevices) {
        const CString driver = LinkName(device / "driver");
        if (!driver.empty() && LinkName(device / "subsystem") != "serial-base") return driver;
        device = device.parent_path();
    }
    return CString();
}

// The USB device a tty belongs to: the nearest directory above its device
// that carries USB ids. Empty when it is not on USB.
fs::path UsbDeviceOf(fs::path device, const fs::path& sysDevices) {
    while (Inside(device, sysDevices) && device != sysDevices) {
        if (Exists(device / "idVendor") && Exists(device / "idProduct")) return device;
        device = device.parent_path();
    }
    return fs::path();
}

// The USB ids and serial number of the USB device folder `usb`.
fw::UsbIds IdsOf(const fs::path& usb) {
    fw::UsbIds ids;
    ids.vendorId = Attribute(usb, "idVendor");
    ids.productId = Attribute(usb, "idProduct");
    ids.serialNumber = Attribute(usb, "serial");
    return ids;
}

CString Joined(const CString& a, const CString& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

}  // namespace

SysfsSerialPorts::SysfsSerialPorts(CString sysRoot, CString devRoot)
    : m_sysRoot(std::move(sysRoot)), m_devRoot(std::move(devRoot)) {}

std::vector<fw::PortCandidate> SysfsSerialPorts::List(const CString& displayPath) {
    std::error_code ec;
    const fs::path sysDevices = fs::weakly_canonical(fs::path(m_sysRoot) / "devices", ec);
    const fs::path dev(m_devRoot);
    const fs::path byIdDir = dev / "serial" / "by-id";
    const std::vector<CString> byIdNames = Entries(byIdDir);

    std::vector<fw::PortCandidate> ports;
    const fs::path classDir = fs::path(m_sysRoot) / "class" / "tty";
    for (const CString& name : Entries(classDir)) {
        const fs::path tty = classDir / name;
        // Virtual consoles, pseudo-terminals and the like have no device.
        const fs::path device = fs::canonical(tty / "device", ec);
        if (ec) continue;
        // The serial core keeps lines for UARTs that are not there: type 0.
        if (Attribute(tty, "type") == "0") continue;
        const fs::path node = dev / name;
        if (!Exists(node)) continue;

        fw::PortCandidate port;
        port.path = node.string();
        port.kind = fw::kPortKindSerial;
        const CString driver = DriverOf(device, sysDevices);
        port.description = driver;
        const fs::path usb = UsbDeviceOf(device, sysDevices);
        if (!usb.empty()) {
            port.kind = fw::kPortKindUsb;
            const fw::UsbIds ids = IdsOf(usb);
            port.usbVendorId = ids.vendorId;
            port.usbProductId = ids.productId;
            port.serialNumber = ids.serialNumber;
            port.description =
                Joined(Attribute(usb, "manufacturer"), Attribute(usb, "product"));
            if (!driver.empty())
                port.description = port.description.empty()
                                       ? driver
                                       : port.description + " (" + driver + ")";
        }
        for (const CString& byId : byIdNames) {
            if (SameFile(byIdDir / byId, node)) {
                port.byIdName = byId;
                break;
            }
        }
        ports.push_back(port);
    }

    // The display's fixed path is a name a udev rule gives one of the ports
    // above: it shows what that port shows, and which one it is.
    if (!displayPath.empty() && Exists(displayPath)) {
        fw::PortCandidate display;
        display.path = displayPath;
        display.description = "the display's fixed path";
        for (const fw::PortCandidate& port : ports) {
            if (!SameFile(displayPath, port.path)) continue;
            display = port;
            display.path = displayPath;
            display.description = "the display's fixed path, at " + port.path;
            break;
        }
        display.kind = fw::kPortKindDisplay;
        ports.push_back(display);
    }

    fw::SortPorts(ports);
    return ports;
}

std::vector<fw::PortStableNames> SysfsSerialPorts::StableNames(const std::vector<CString>& ports) {
    std::vector<fw::PortStableNames> all(ports.size());
    const std::vector<fw::PortCandidate> candidates = List(CString());
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (const fw::PortCandidate& candidate : candidates) {
            if (!SameFile(candidate.path, ports[i])) continue;
            if (!candidate.byIdName.empty())
                all[i].byId =
                    (fs::path(m_devRoot) / "serial" / "by-id" / candidate.byIdName).string();
            all[i].usbSerial = candidate.serialNumber;
            break;
        }
    return all;
}

fw::UsbIds SysfsSerialPorts::UsbIdsOf(const CString& port) {
    std::error_code ec;
    const fs::path sysDevices = fs::weakly_canonical(fs::path(m_sysRoot) / "devices", ec);
    const fs::path classDir = fs::path(m_sysRoot) / "class" / "tty";
    // The tty whose node the name leads to: its own name first, then any
    // other (a link named as udev names it).
    std::vector<CString> names = Entries(classDir);
    const CString own = fs::weakly_canonical(fs::path(port), ec).filename().string();
    const auto ownAt = std::find(names.begin(), names.end(), own);
    if (ownAt != names.end()) std::rotate(names.begin(), ownAt, ownAt + 1);
    for (const CString& name : names) {
        if (!SameFile(fs::path(m_devRoot) / name, port)) continue;
        const fs::path device = fs::canonical(classDir / name / "device", ec);
        if (ec) return fw::UsbIds();
        const fs::path usb = UsbDeviceOf(device, sysDevices);
        return usb.empty() ? fw::UsbIds() : IdsOf(usb);
    }
    return fw::UsbIds();
}

}  // namespace posix
