#include "cli/base/usb_id.h"

namespace cli {

namespace {

bool HexId(const std::string& text, std::string& id) {
    if (text.size() != 4) return false;
    id.clear();
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            id += c;
        else if (c >= 'a' && c <= 'f')
            id += c;
        else if (c >= 'A' && c <= 'F')
            id += static_cast<char>(c - 'A' + 'a');
        else
            return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<UsbIdMatch> ParseUsbId(const std::string& text) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    UsbIdMatch match;
    if (!HexId(text.substr(0, first), match.vendorId)) return std::nullopt;
    const std::string product = text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!HexId(product, match.productId)) return std::nullopt;
    if (second != std::string::npos) {
        match.serial = text.substr(second + 1);
        if (match.serial.empty() || match.serial.size() > 64) return std::nullopt;
        for (const char c : match.serial)
            if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return match;
}

bool UsbIdMatches(const std::vector<UsbIdMatch>& matches, const fw::UsbIds& ids) {
    if (ids.vendorId.empty()) return false;
    for (const UsbIdMatch& m : matches) {
        if (m.vendorId != Lower(ids.vendorId) || m.productId != Lower(ids.productId)) continue;
        if (m.serial.empty() || m.serial == ids.serialNumber) return true;
    }
    return false;
}

}  // namespace cli
