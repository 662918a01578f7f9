#pragma once
// The program's name, and how its text goes out: the formatters return bare
// lines, and the name is put before them here alone.

#include <functional>
#include <string>
#include <vector>

namespace cli {

inline constexpr char kProgram[] = "flashlyn-cli";

// What a build with the placeholder unlock text says of itself, so that
// nobody takes it to a production line.
inline constexpr char kPlaceholderBuild[] =
    "this build talks only to the virtual display: its unlock text is the placeholder";

// Where text goes: standard output or error, a row on the terminal.
using TextSink = std::function<void(const std::string&)>;

// The process's standard output and error, flushed after every text.
TextSink StandardOutput();
TextSink StandardError();
// Whether every text StandardOutput() took reached it; false with the
// system's reason. `close`: it is closed too, and takes nothing more.
bool StandardOutputKept(bool close, std::string& why);

// "flashlyn-cli: LINE".
std::string WithProgramName(const std::string& line);
// "flashlyn-cli: LINE\n".
std::string ProgramLine(const std::string& line);
// Each line so, in order.
std::string ProgramLines(const std::vector<std::string>& lines);

}  // namespace cli
