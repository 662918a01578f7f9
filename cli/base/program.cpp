#include "cli/base/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {
// Once a stream fails (its reader has gone, its terminal hung up, its disk is
// full), nothing more is written to it: the download goes on, and its exit
// status reports. `lost` keeps the first failure's errno, for the message.
void WriteTo(std::FILE* stream, int& lost, const std::string& text) {
    if (lost != 0) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        lost = errno != 0 ? errno : EIO;
        std::clearerr(stream);
    }
}
int g_outputLost = 0;
int g_errorLost = 0;
bool g_outputClosed = false;
}  // namespace

TextSink StandardOutput() {
    return [](const std::string& text) {
        if (!g_outputClosed) WriteTo(stdout, g_outputLost, text);
    };
}

TextSink StandardError() {
    return [](const std::string& text) { WriteTo(stderr, g_errorLost, text); };
}

bool StandardOutputKept(bool close, std::string& why) {
    if (close && !g_outputClosed) {
        g_outputClosed = true;
        errno = 0;
        if (std::fclose(stdout) != 0 && g_outputLost == 0) g_outputLost = errno != 0 ? errno : EIO;
    }
    if (g_outputLost == 0) return true;
    why = std::strerror(g_outputLost);
    return false;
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
