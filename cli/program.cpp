#include "cli/program.h"

namespace cli {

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
