#pragma once
// The listing of candidate ports that --ports prints, and that follows the
// message of a port that could not be opened.

#include <string>
#include <vector>

#include "framework/serial_ports.h"

namespace cli {

// A header and one line per candidate, in the order given, in aligned
// columns: port, kind, USB vendor:product, serial number, /dev/serial/by-id
// name, description. A field the system does not tell shows as "-"; blanks
// and control characters inside a field become '_' (the description keeps
// its blanks), so that every column but the last is one word. Each line
// begins with `indent`. No candidate: one line, "no serial ports found".
std::string PortListing(const std::vector<fw::PortCandidate>& ports,
                        const std::string& indent = "");

}  // namespace cli
