#include "cli/program.h"

#include <cstdio>

namespace cli {

namespace {
// Once a stream fails (its reader has gone, its terminal hung up), nothing
// more is written to it: the download goes on, and its exit status reports.
void WriteTo(std::FILE* stream, bool& lost, const std::string& text) {
    if (lost) return;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        lost = true;
        std::clearerr(stream);
    }
}
bool g_outputLost = false;
bool g_errorLost = false;
}  // namespace

TextSink StandardOutput() {
    return [](const std::string& text) { WriteTo(stdout, g_outputLost, text); };
}

TextSink StandardError() {
    return [](const std::string& text) { WriteTo(stderr, g_errorLost, text); };
}

std::string WithProgramName(const std::string& line) {
    std::string text = kProgram;
    text += ": ";
    text += line;
    return text;
}

std::string ProgramLine(const std::string& line) {
    return WithProgramName(line) + '\n';
}

std::string ProgramLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += ProgramLine(line);
    return text;
}

}  // namespace cli
