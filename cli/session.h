#pragma once
// One run of flashlyn-cli: the command line, the start-up of the main
// window, and the download, list or check, on what a platform provides.

#include <functional>
#include <string>
#include <vector>

#include "cli/progress_view.h"
#include "framework/comm.h"
#include "framework/files.h"
#include "framework/timer_loop.h"

namespace cli {

// The process's standard output and error, flushed after every text.
TextSink StandardOutput();
TextSink StandardError();

struct Platform {
    fw::ICommApi* comm = nullptr;
    fw::IFileApi* files = nullptr;
    fw::ITimerHost* timers = nullptr;
    // Makes `dir` the working directory; false with the reason otherwise.
    std::function<bool(const CString& dir, std::string& why)> changeDirectory;
    bool outputIsTerminal = false;
    std::function<int()> terminalWidth;  // columns, 0 when unknown
    TextSink out = StandardOutput();
    TextSink err = StandardError();
    // Called before the download starts: Ctrl-C (and the platform's other
    // polite ends) is the Stop press from then on.
    std::function<void()> armInterrupt;
    // The exit status of a download that an interrupt stopped (130 for Ctrl-C,
    // 128 plus the signal's number for others); none: 130.
    std::function<int()> interruptStatus;
};

// Runs the program with `args` (without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args, Platform& platform);
// The same with main's arguments.
int RunCli(int argc, char** argv, Platform& platform);

}  // namespace cli
