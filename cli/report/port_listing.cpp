/*
 * Lays out the candidates as a text table in two passes: the cells are all turned into text first,
 * then the widest cell of each column sets the padding. An empty field becomes "-", so a column
 * never shows a gap.
 */
#include "cli/report/port_listing.h"

#include <algorithm>
#include <array>

#include "cli/base/printable.h"

namespace cli {

namespace {

// Each row initialiser must supply this many cells in the header's order: std::array accepts fewer
// and would leave the rest empty.
constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// One word: what a device reports may hold blanks or terminal controls,
// which are shown escaped, as every name is.
std::string Word(const CString& text) {
    if (text.empty()) return "-";
    std::string word = Printable(text);
    std::replace(word.begin(), word.end(), ' ', '_');
    return word;
}

std::string Text(const CString& text) {
    return text.empty() ? "-" : Printable(text);
}

std::string UsbId(const fw::PortCandidate& port) {
    // One missing id keeps its place beside the other: vendor 0403 without a product shows as
    // "0403:-".
    if (port.usbVendorId.empty() && port.usbProductId.empty()) return "-";
    return Word(port.usbVendorId) + ":" + Word(port.usbProductId);
}

}  // namespace

std::string PortListing(const std::vector<fw::PortCandidate>& ports, const std::string& indent) {
    if (ports.empty()) return indent + "no serial ports found\n";
    std::vector<Row> rows{{"port", "kind", "usb id", "serial", "by-id name", "description"}};
    for (const fw::PortCandidate& port : ports)
        rows.push_back({Word(port.path), Word(port.kind), UsbId(port), Word(port.serialNumber),
                        Word(port.byIdName), Text(port.description)});

    // The header row is measured as well, so a column is at least as wide as its title.
    std::array<std::size_t, kColumns> width{};
    for (const Row& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());

    std::string listing;
    for (const Row& row : rows) {
        std::string line = indent;
        // The last column is left out because it needs no padding. A cell of 4 characters in a
        // column 12 wide is followed by 12 - 4 + 2 = 10 blanks.
        for (std::size_t c = 0; c + 1 < kColumns; ++c)
            line += row[c] + std::string(width[c] - row[c].size() + 2, ' ');
        listing += line + row[kColumns - 1] + "\n";
    }
    return listing;
}

}  // namespace cli
