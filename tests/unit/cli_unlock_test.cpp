// The unlock text a line PC's file gives: it is what every download sends,
// it never shows, and a refused file stops a download before anything is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/unit/support/station_fixture.h"

namespace {

using cli_test::CliParallel;
using cli_test::ScriptedDevices;
using support::kEntryBytes;

const std::string kFileText = "Line-PC-Secret-042";

std::vector<std::uint8_t> WithText(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<std::uint8_t> bytes = kEntryBytes;
    bytes.insert(bytes.end(), text.begin(), text.end());
    for (const std::string& line : lines) bytes.insert(bytes.end(), line.begin(), line.end());
    return bytes;
}

std::string WholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliUnlock : public CliParallel {
protected:
    CliUnlock() {
        const auto base = configure;
        configure = [this, base](cli::Platform& p) {
            base(p);
            p.unlockText = text;
            p.unlockFile = file;
            p.unlockRefusal = refusal;
        };
    }
    const std::uint8_t* text = reinterpret_cast<const std::uint8_t*>(kFileText.data());
    std::string file = "/etc/flashlyn/unlock-text";
    std::string refusal;
};

// One display, several at once, a station's units: each gets the file's
// text after its entry command, and no output, message or record holds it.
TEST_F(CliUnlock, EveryDownloadSendsTheFilesTextAndNothingShowsIt) {
    const struct {
        std::vector<std::string> args;
        bool station;
        std::size_t downloads;
    } cases[] = {
        {{"-p", "/dev/ttyUSB0"}, false, 1},
        {{"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"}, false, 2},
        {{"--wait", "--count", "2", "-p", "/dev/ttyUSB0"}, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        NewPort();
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        ScriptedDevices devices(clock, comm);
        if (c.station) {
            watch = &devices;
            comm.devices.clear();
            devices.At(500, "/dev/ttyUSB0", true);
            devices.At(5000, "/dev/ttyUSB0", false);
            devices.At(6000, "/dev/ttyUSB0", true);
        }
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--log", "log.jsonl"});
        EXPECT_EQ(Run(args), cli::kExitCompleted) << err;
        watch = nullptr;
        // The ports' writes interleave; each unlock text is one write.
        const std::string wire = support::AsText(comm.Written());
        std::size_t leads = 0;
        for (std::size_t at = wire.find(kFileText); at != std::string::npos;
             at = wire.find(kFileText, at + 1))
            ++leads;
        EXPECT_EQ(leads, c.downloads);
        EXPECT_EQ(wire.find(support::AsText(support::kUnlockBytes)), std::string::npos);
        if (c.downloads == 1) {
            EXPECT_EQ(comm.Written(), WithText(kFileText, kept));
        }
        const std::string log = WholeFile(logFolder.Path() / "log.jsonl");
        EXPECT_EQ(LogLines().size(), c.downloads);
        for (const std::string& shown : {out, err, log})
            EXPECT_EQ(shown.find(kFileText), std::string::npos) << shown;
    }
}

// A refused file: status 1 with its reason before any port is opened, for
// the downloads and the station alike; -V says it too. What needs no unlock
// text (the help, the list, a check) still works.
TEST_F(CliUnlock, ARefusedFileStopsEveryDownloadBeforeAnythingIsSent) {
    refusal =
        "the unlock file '/etc/flashlyn/unlock-text' can be read by others (mode 0644): "
        "chmod 600 it";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "/dev/ttyUSB0"},
                                                 {"--wait", "-p", "/dev/ttyUSB*"},
                                                 {"-V"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        NewPort();
        EXPECT_EQ(Run(args), cli::kExitUsage);
        EXPECT_NE(err.find("flashlyn-cli: " + refusal + "\n"), std::string::npos) << err;
        EXPECT_TRUE(comm.events.empty());
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--list"}, {"--check", "usa"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_NE(Run(args), cli::kExitUsage) << err;
        EXPECT_EQ(err.find("unlock file"), std::string::npos) << err;
    }
}

// -V names where the text comes from; the placeholder note only when the
// text in use is the placeholder, whichever way it came.
TEST_F(CliUnlock, TheVersionNamesTheFileAndThePlaceholderOnlyWhenInUse) {
    EXPECT_EQ(Run({"-V"}), cli::kExitCompleted);
    EXPECT_EQ(err, "flashlyn-cli: the unlock text is read from '/etc/flashlyn/unlock-text'\n");
    placeholderBuild = true;
    EXPECT_EQ(Run({"-V"}), cli::kExitCompleted);
    EXPECT_NE(err.find("its unlock text is the placeholder"), std::string::npos) << err;
    text = nullptr;
    file.clear();
    placeholderBuild = false;
    EXPECT_EQ(Run({"-V"}), cli::kExitCompleted);
    EXPECT_EQ(err, "");
}

}  // namespace
