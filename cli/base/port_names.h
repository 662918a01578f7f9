#pragma once
// The ports the user named, resolved in one place for the single run and the
// station alike: patterns expanded, relative paths taken from where the
// program started, and two names of one device refused, at the start and as
// a station's patterns match again. (The environment's FLASHLYN_PORT stands
// in for --port before this, with the other options: see ApplyEnvironment.)

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/base/platform.h"

namespace cli {

// Whether a --port name is a pattern (holds a glob character: * ? [), which
// a platform's expandPort expands and a station matches again.
bool IsPortPattern(const CString& port);

// A relative --port names a file of the directory the program started in,
// not of --dir: the path `port` stands for there. Absolute paths, and all
// names when `startDirectory` is empty, stay as they are.
CString PortFromStartDirectory(const CString& port, const CString& startDirectory);

// A match of a station's pattern: a new port, or another name of the device
// of the port `sameAs` (an index into the ports taken), which is refused.
struct PortMatch {
    CString name;
    std::optional<std::size_t> sameAs;
};

class PortNames {
public:
    explicit PortNames(const Platform& platform) : m_p(platform) {}

    // Resolves the ports named (`wait`: for a station, whose patterns are
    // matched again later; `startDirectory`: where relative paths start,
    // empty: they stay as typed). False with the line that refuses them: a
    // name given twice, or two names of one device.
    bool Resolve(const std::vector<CString>& named, bool wait, const CString& startDirectory,
                 std::string& refusal);
    // The ports in order, each once: a pattern's matches in its place, one
    // that matches none as typed (a station's is no port until it matches).
    const std::vector<CString>& Ports() const { return m_ports; }
    // A station's patterns, to match again as devices come.
    const std::vector<CString>& Patterns() const { return m_patterns; }

    // The patterns' matches now that are none of `taken` and were not
    // refused before; each name refused is given once.
    std::vector<PortMatch> MatchAgain(const std::vector<CString>& taken);

private:
    // The device a name stands for, the same for every name of it.
    CString DeviceOf(const CString& name) const;

    const Platform& m_p;
    std::vector<CString> m_ports;
    std::vector<CString> m_patterns;
    std::set<CString> m_refused;  // matches refused as second names, said once
};

}  // namespace cli
