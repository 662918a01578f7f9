#pragma once
// Runs of flashlyn-cli on the recording port, the virtual clock and the
// in-memory file system, with its standard output and error collected, for
// the tests of whole runs: the download, the checks before the erase, the
// reports, the names and the ports.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/base/exit_status.h"
#include "cli/run/run_cli.h"
#include "link/enum_interfaces.h"
#include "tests/fakes/fake_comm.h"
#include "tests/fakes/fake_random.h"
#include "tests/fakes/fake_timer_host.h"
#include "tests/fakes/memory_files.h"
#include "tests/fakes/platform_files.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/texts.h"
#include "tests/unit/support/wire.h"

namespace cli_test {

class CliRun : public ::testing::Test {
protected:
    CliRun() { comm.devices = {kPoleDisplayInterfacePath}; }

    // Runs the program with `args`; `out` and `err` hold what this run wrote.
    int Run(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        cli::Platform p;
        p.comm = &comm;
        p.files = &files;
        p.timers = &timers;
        p.changeDirectory = [this](const CString& dir, std::string& why) {
            return files.ChangeDirectory(dir, why);
        };
        p.outputIsTerminal = p.errorIsTerminal = terminal;
        p.terminalIsPlain = plainTerminal;
        p.terminalHasColour = colour;
        p.terminalWidth = [this] { return width; };
        p.out = [this](const std::string& s) {
            if (outputLost.empty()) out += s;
        };
        p.outputKept = [this](bool close, std::string& why) {
            why = !outputLost.empty() ? outputLost : close ? closeLost : std::string();
            return why.empty();
        };
        p.logFiles = logFiles;
        p.err = [this](const std::string& s) { err += s; };
        p.armInterrupt = [this] { ++arms; };
        if (interruptStatus != 0) p.interruptStatus = [this] { return interruptStatus; };
        p.unlockIsPlaceholder = placeholderBuild;
        p.randomBytes = random;
        if (configure) configure(p);
        return cli::RunCli(args, p);
    }

    // A fresh port and clock for the next run.
    void NewPort() {
        comm = fake::FakeComm(&clock);
        comm.devices = {kPoleDisplayInterfacePath};
        clock.now = 0;
    }

    // The names the run opened or tried to open, in order.
    std::vector<CString> Opened() const {
        std::vector<CString> names;
        for (const fake::CommEvent& e : comm.events)
            if (e.kind == fake::CommEvent::Open || e.kind == fake::CommEvent::OpenFailed)
                names.push_back(e.name);
        return names;
    }

    fake::MemoryFiles files;
    fake::VirtualClock clock;
    fake::FakeComm comm{&clock};
    fake::VirtualTimerHost timers{&clock};
    // Standard output and error are a terminal: a plain one (TERM=dumb), one
    // that shows colours.
    bool terminal = false;
    bool plainTerminal = false;
    bool colour = false;
    int width = 80;
    std::string out, err;
    int arms = 0;             // how often the run armed Ctrl-C
    int interruptStatus = 0;  // the platform's status for an interrupt; 0: none given
    // The build's unlock text counts as the placeholder (the tests' own build
    // uses it; most runs check the texts of a production build).
    bool placeholderBuild = false;
    // Standard output's failure, in the system's words: from the start (what
    // it takes is gone), or only at its close; empty: none.
    std::string outputLost, closeLost;
    // The log's files: the real ones, relative to the real working directory.
    std::unique_ptr<fw::ILogFiles> platformLogFiles = fake::MakePlatformLogFiles();
    fw::ILogFiles* logFiles = platformLogFiles.get();
    // The system's random source, one for every run of the test.
    std::function<bool(std::uint8_t*, std::size_t)> random = fake::SeededRandom();
    // Anything more a test's platform offers.
    std::function<void(cli::Platform&)> configure;
};

}  // namespace cli_test
