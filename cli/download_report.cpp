#include "cli/download_report.h"

#include <cstdio>

#include "cli/printable.h"

namespace cli {

namespace {
const char kPrefix[] = "flashlyn-cli: ";
}  // namespace

std::string FormatSeconds(std::int64_t ms) {
    // Rounds before splitting, so that a carry reaches the seconds: 9996 ms gives 1000 hundredths
    // and "10.00 s", 12345 ms gives 1235 and "12.35 s".
    const std::int64_t hundredths = (ms + 5) / 10;
    const std::int64_t frac = hundredths % 100;
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) +
           " s";
}

std::string FormatFindings(const std::string& file, const std::vector<FileFinding>& findings,
                           std::size_t shown) {
    std::string text;
    for (std::size_t i = 0; i < findings.size() && i < shown; ++i) {
        const FileFinding& f = findings[i];
        text += kPrefix + file + (f.line > 0 ? " line " + std::to_string(f.line) : "") + ": " +
                Printable(f.reason) + "\n";
    }
    if (findings.size() > shown)
        text += kPrefix + file + ": and " + std::to_string(findings.size() - shown) + " more\n";
    return text;
}

std::string FormatWriteFailure(const std::string& file, int line, int lineCount, int fileLine,
                               const std::string& address) {
    return kPrefix + file + ": the write failed at line " + std::to_string(line) + " of " +
           std::to_string(lineCount) + ", line " + std::to_string(fileLine) +
           " of the file, address " + address + "\n";
}

std::string FormatCompletion(const std::string& file, int lines, std::size_t bytes, std::int64_t ms,
                             std::uint32_t crc32) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32));
    return kPrefix + std::string("completed ") + file + ": " + std::to_string(lines) + " lines, " +
           std::to_string(bytes) + " bytes, " + FormatSeconds(ms) + ", image CRC-32 " + crc + "\n";
}

}  // namespace cli
