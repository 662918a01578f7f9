/*
 * Builds the text for findings, stop points and completions by joining strings, with no state and
 * no output of its own. Both failure lines take their ending from FormatStopPoint, and the
 * completion line takes its time from FormatSeconds. File names and addresses are inserted as they
 * come, so they must arrive printable.
 */
#include "cli/report/download_report.h"

#include <algorithm>

#include "cli/base/printable.h"
#include "codec/crc32.h"

namespace cli {

std::string FormatSeconds(std::int64_t ms) {
    // Adding 5 before the division rounds to the nearest hundredth for times of 0 or more: 12345
    // ms gives 1235, shown as 12.35 s.
    const std::int64_t hundredths = (ms + 5) / 10;
    const std::int64_t frac = hundredths % 100;
    // The leading zero keeps the place value: 1050 ms is 105 hundredths and must read 1.05, not
    // 1.5.
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) +
           " s";
}

std::vector<std::string> FormatFindings(const std::string& file,
                                        const std::vector<FileFinding>& findings,
                                        std::size_t shown) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < findings.size() && i < shown; ++i) {
        const FileFinding& f = findings[i];
        lines.push_back(file + (f.line > 0 ? " line " + std::to_string(f.line) : "") + ": " +
                        Printable(f.reason));
    }
    // The comparison also guards the unsigned subtraction, which would wrap around with fewer
    // findings than `shown`. With 12 findings and 10 shown, the last line says "and 2 more".
    if (findings.size() > shown)
        lines.push_back(file + ": and " + std::to_string(findings.size() - shown) + " more");
    return lines;
}

std::string FormatStopPoint(int line, int lineCount, int fileLine, const std::string& address) {
    std::string text = line > 0 ? "at line " : "at the unlock text, before line ";
    text += std::to_string(std::max(1, line)) + " of " + std::to_string(lineCount) + ", line " +
            std::to_string(fileLine) + " of the file, address " + address;
    return text;
}

std::string FormatWriteFailure(const std::string& file, int line, int lineCount, int fileLine,
                               const std::string& address) {
    return file + ": the write failed " + FormatStopPoint(line, lineCount, fileLine, address);
}

std::string FormatDisplayLost(const std::string& file, int line, int lineCount, int fileLine,
                              const std::string& address) {
    return file + ": the display was lost " + FormatStopPoint(line, lineCount, fileLine, address);
}

std::string ErasedDisplayAdvice() {
    return "the display is erased and partly written: reconnect it, power it off and on, and "
           "flash it again";
}

std::string FormatCompletion(const std::string& file, int lines, std::size_t bytes, std::int64_t ms,
                             std::uint32_t crc32) {
    return "completed " + file + ": " + std::to_string(lines) + " lines, " + std::to_string(bytes) +
           " bytes, " + FormatSeconds(ms) + ", image CRC-32 " + codec::Crc32Text(crc32);
}

}  // namespace cli
