// Every message of flashlyn-cli that shows a port, a file or a directory,
// walked with a name that holds terminal controls: the name is shown, never
// obeyed, on standard output and error alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unit/support/cli_run_fixture.h"

namespace {

// ESC [2J clears a screen, CR returns over the line, BEL rings; 0xFF is no UTF-8.
const std::string kHostile = "\x1b[2J\r\x07\xff";
const std::string kShown = "\\x1b[2J\\r\\x07\\xff";
const std::string kPort = "/dev/tty" + kHostile;
const std::string kFile = "U" + kHostile + "_V1.C1F";

std::string SetText() {
    return support::kAddressRecord + support::DataRecord(0x0100) + support::DataRecord(0x0110) +
           support::kEndRecord;
}

// The first byte a terminal would take for a command, or -1.
int RawControl(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0xFF) return byte;
    }
    return -1;
}

class CliHostileNames : public cli_test::CliRun {};

TEST_F(CliHostileNames, NoMessageLetsAControlByteThrough) {
    struct Case {
        const char* path;
        bool hostileFile;  // the command set has the name; else the port or the directory has
        std::function<void(fake::FakeComm&)> port;
        std::vector<std::string> args;
    };
    const auto there = [](fake::FakeComm& c) { c.devices.insert(kPort); };
    const Case cases[] = {
        {"usage error", false, {}, {"--bogus" + kHostile}},
        {"a port named twice", false, {}, {"-p", kPort, "-p", kPort}},
        {"open failure", false, {}, {"-p", kPort}},
        {"not a port",
         false,
         [](fake::FakeComm& c) {
             c.openFailure.kind = fw::OpenFailure::Kind::NotAPort;
             c.openFailure.text = "is a regular file, not a serial port";
         },
         {"-p", kPort}},
        {"in use", false, [](fake::FakeComm& c) { c.heldElsewhere[kPort] = 4242; }, {"-p", kPort}},
        {"lock warning and summary",
         false,
         [&](fake::FakeComm& c) {
             there(c);
             c.locksUnavailable = true;
         },
         {"-p", kPort}},
        {"write failure, progress and the file",
         true,
         [](fake::FakeComm& c) {
             c.devices.insert("/dev/ttyUSB3");
             c.failWriteAt = 5;
         },
         {"-p", "/dev/ttyUSB3"}},
        {"lost display",
         false,
         [&](fake::FakeComm& c) {
             there(c);
             c.failOpenAt = 5;
         },
         {"-q", "-p", kPort}},
        {"unit lines and the end table",
         true,
         [&](fake::FakeComm& c) {
             there(c);
             c.devices.insert("/dev/ttyUSB3");
             c.failWriteAt = 7;
         },
         {"-p", kPort, "-p", "/dev/ttyUSB3"}},
        {"station", false, there, {"--wait", "--count", "1", "-q", "-p", kPort}},
        {"--list", true, {}, {"--list"}},
        {"--check", true, {}, {"--check", kFile}},
        {"unknown set", false, {}, {"--set", kHostile, "-p", kPort}},
        {"directory", false, {}, {"--dir", kHostile}},
        {"log", false, {}, {"--log", "no-such-folder/" + kHostile + "/log.jsonl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NewPort();
        files.Remove("USA_V1.C1F");
        files.Remove(kFile);
        files.Write(c.hostileFile ? kFile : "USA_V1.C1F", SetText());
        if (c.port) c.port(comm);
        Run(c.args);
        EXPECT_EQ(RawControl(out), -1) << out;
        EXPECT_EQ(RawControl(err), -1) << err;
        EXPECT_NE((out + err).find(kShown), std::string::npos) << out << err;
    }
}

}  // namespace
