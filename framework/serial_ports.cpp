#include "framework/serial_ports.h"

#include <algorithm>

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

}  // namespace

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
