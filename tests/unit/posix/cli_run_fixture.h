#pragma once
// Runs of flashlyn-cli on the recording port and the virtual clock, with
// command-set files in a scratch working directory, for the tests of the
// checks before the erase, the reports and the names.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/run_cli.h"
#include "link/enum_interfaces.h"
#include "platform/posix/posix_files.h"
#include "tests/fakes/fake_comm.h"
#include "tests/unit/command_set_folder.h"
#include "tests/unit/posix/cli_test_support.h"
#include "unlock_text.h"

namespace cli_test {

// A platform on the test's port, files and virtual timers, with standard
// output and error collected into `out` and `err`, and the working directory
// changed for real.
inline cli::Platform TestPlatform(fw::ICommApi& comm, fw::IFileApi& files, fw::ITimerHost& timers,
                                  std::string& out, std::string& err) {
    cli::Platform p;
    p.comm = &comm;
    p.files = &files;
    p.timers = &timers;
    p.changeDirectory = [](const CString& dir, std::string& why) {
        std::error_code ec;
        std::filesystem::current_path(dir, ec);
        why = ec.message();
        return !ec;
    };
    p.terminalWidth = [] { return 80; };
    p.out = [&out](const std::string& s) { out += s; };
    p.err = [&err](const std::string& s) { err += s; };
    return p;
}

// `count` lines the loader keeps, the end record last.
inline std::vector<std::string> KeptLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i + 1 < count; ++i) lines.push_back(DataRecord(0x0100 + 16 * i));
    lines.push_back(kEndRecord);
    return lines;
}

// Entry command, unlock text, then `lines`: the bytes of a whole download.
inline std::vector<std::uint8_t> DownloadBytes(const std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(64);
    for (const std::uint8_t b : {0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21}) bytes.push_back(b);
    bytes.insert(bytes.end(), std::begin(flashlyn_build::kUnlockText),
                 std::end(flashlyn_build::kUnlockText));
    for (const std::string& line : lines) bytes.insert(bytes.end(), line.begin(), line.end());
    return bytes;
}

class CliRun : public ::testing::Test {
protected:
    CliRun() { comm.devices = {kPoleDisplayInterfacePath}; }

    int Run(const std::vector<std::string>& args) {
        out.clear();
        err.clear();
        cli::Platform p = TestPlatform(comm, files, timers, out, err);
        p.outputIsTerminal = terminal;
        if (configure) configure(p);
        return cli::RunCli(args, p);
    }

    // A fresh port and clock for the next run.
    void NewPort() {
        comm = fake::FakeComm(&clock);
        comm.devices = {kPoleDisplayInterfacePath};
        clock.now = 0;
    }

    cmdset_test::WorkingFolder folder;
    fake::VirtualClock clock;
    fake::FakeComm comm{&clock};
    posix::PosixFileApi files;
    fake::VirtualTimerHost timers{&clock};
    bool terminal = false;
    std::string out, err;
    // Anything more a test's platform offers.
    std::function<void(cli::Platform&)> configure;
};

}  // namespace cli_test
