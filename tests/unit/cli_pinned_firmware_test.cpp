// The firmware pinned (--sha256, --release): whole runs on the recording
// port. A command set that is not the one pinned never reaches a port, and
// every port meant gets the record of the refusal, naming the release.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/sha256.h"
#include "tests/unit/support/cli_run_fixture.h"
#include "tests/unit/support/station_fixture.h"

namespace cli_test {
namespace {

using support::DownloadBytes;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliPinned : public CliParallel {
protected:
    CliPinned() {
        const std::string bytes = support::kAddressRecord + Join(kept);
        hash = codec::Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // A manifest of release 2.3 that lists `file` with `sha256`, and one more set.
    void WriteManifest(const std::string& file, const std::string& sha256) {
        files.Write("release.json", "{\"release\": \"2.3\", \"sets\": [\n  {\"file\": \"" + file +
                                        "\", \"sha256\": \"" + sha256 +
                                        "\"},\n  {\"file\": \"EUR_V1.C1F\", \"sha256\": \"" +
                                        other + "\"}]}\n");
    }
    std::string hash;  // of USA_V1.C1F
    const std::string other = std::string(64, 'e');
};

const std::vector<std::string> kTwoPorts = {"-q",           "-p",    "/dev/ttyUSB0", "-p",
                                            "/dev/ttyUSB1", "--log", "log.jsonl"};

// Each way of pinning the firmware, and each way it holds or does not: the
// refusals send nothing, open nothing, and leave a record for each port.
TEST_F(CliPinned, OnlyThePinnedCommandSetIsSentAndEachRefusalIsLoggedForEveryPort) {
    const std::string wrong = std::string(64, '0');
    const std::string refused = "; refused, nothing was sent";
    const std::string itsHash = "USA_V1.C1F: its SHA-256 is " + hash + ", ";
    const struct {
        const char* name;
        std::string listedFile, listedHash;  // the manifest's entry; "": no --release
        std::vector<std::string> args;
        std::string line;  // the refusal; "": it completes
    } cases[] = {
        {"the hash asked", "", "", {"--sha256", hash}, ""},
        {"another hash",
         "",
         "",
         {"--sha256", wrong},
         itsHash + "not " + wrong + " as --sha256 asks" + refused},
        {"listed, in another case", "usa_v1.c1f", hash, {}, ""},
        {"not listed",
         "USA_V2.C1F",
         hash,
         {},
         "USA_V1.C1F: release '2.3' does not list it (its SHA-256 is " + hash + ")" + refused},
        {"listed with another hash",
         "USA_V1.C1F",
         wrong,
         {},
         itsHash + "not " + wrong + " as release '2.3' lists it" + refused},
        {"both, both hold", "USA_V1.C1F", hash, {"--sha256", hash}, ""},
        {"both, the hash asked is another",
         "USA_V1.C1F",
         hash,
         {"--sha256", wrong},
         itsHash + "not " + wrong + " as --sha256 asks" + refused},
        {"both, the release lists another",
         "USA_V1.C1F",
         other,
         {"--sha256", hash},
         itsHash + "not " + other + " as release '2.3' lists it" + refused},
        {"both, neither holds",
         "USA_V1.C1F",
         other,
         {"--sha256", wrong},
         itsHash + "not " + wrong + " as --sha256 asks, nor " + other +
             " as release '2.3' lists it" + refused},
        {"--force does not override the hash",
         "",
         "",
         {"--sha256", wrong, "--force"},
         itsHash + "not " + wrong + " as --sha256 asks" + refused +
             " (--force does not send a command set other than the one pinned)"},
        {"--force does not override the release",
         "USA_V2.C1F",
         hash,
         {"--force"},
         "USA_V1.C1F: release '2.3' does not list it (its SHA-256 is " + hash + ")" + refused +
             " (--force does not send a command set other than the one pinned)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewPort();
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        std::vector<std::string> args = kTwoPorts;
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.listedFile.empty()) {
            WriteManifest(c.listedFile, c.listedHash);
            args.insert(args.end(), {"--release", "release.json"});
        }
        const std::string release = c.listedFile.empty() ? "null" : "\"2.3\"";
        if (c.line.empty()) {
            EXPECT_EQ(Run(args), cli::kExitCompleted) << err;
            EXPECT_EQ(comm.Written().size(), 2 * DownloadBytes(kept).size());
        } else {
            EXPECT_EQ(Run(args), cli::kExitLoadFailed);
            EXPECT_EQ(err, "flashlyn-cli: " + c.line + "\n");
            EXPECT_TRUE(Opened().empty());
            EXPECT_TRUE(comm.Written().empty());
        }
        const std::vector<std::string> records = LogLines();
        ASSERT_EQ(records.size(), 2u) << err;
        for (const std::string& record : records) {
            EXPECT_TRUE(Has(record, "\"file_sha256\":\"" + hash + "\"")) << record;
            EXPECT_TRUE(Has(record, ",\"release\":" + release + "}")) << record;
            if (c.line.empty()) continue;
            EXPECT_TRUE(Has(record, "\"bytes_written\":0,")) << record;
            EXPECT_TRUE(Has(record, "\"result\":\"load failed\",\"exit_status\":4,\"reason\":\"" +
                                        c.line + "\""))
                << record;
        }
    }
}

// --force is for the format checks: a command set they refuse but that is
// the one pinned is sent with it, and refused without it.
TEST_F(CliPinned, ForceStillSendsAPinnedCommandSetThatTheChecksRefuse) {
    std::string bad = kept[3];
    bad[12] = 'G';
    const std::string bytes = support::kAddressRecord + kept[0] + kept[1] + kept[2] + bad +
                              Join(std::vector<std::string>(kept.begin() + 4, kept.end()));
    files.Write("USA_V1.C1F", bytes);
    const std::string sha256 =
        codec::Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    WriteManifest("USA_V1.C1F", sha256);
    const std::vector<std::string> pinned = {"-q",   "-p",        "/dev/ttyUSB0", "--sha256",
                                             sha256, "--release", "release.json"};
    EXPECT_EQ(Run(pinned), cli::kExitLoadFailed);
    EXPECT_TRUE(Has(err, "USA_V1.C1F: refused, nothing was sent; --force sends it as it is"))
        << err;
    EXPECT_TRUE(comm.Written().empty());
    std::vector<std::string> forced = pinned;
    forced.push_back("--force");
    NewPort();
    comm.devices = {"/dev/ttyUSB0"};
    EXPECT_EQ(Run(forced), cli::kExitCompleted) << err;
    EXPECT_FALSE(comm.Written().empty());
}

// The platform's files, but a command set changes on disk right after each
// open of it, as when another release is copied in during the run.
class ChangingFiles : public fw::IFileApi {
public:
    ChangingFiles(fake::MemoryFiles& files, std::string after)
        : m_files(files), m_after(std::move(after)) {}
    bool GetCurrentDirectory(CString& directory) override {
        return m_files.GetCurrentDirectory(directory);
    }
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override {
        return m_files.FindFile(pattern);
    }
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override {
        std::unique_ptr<fw::IReadFile> file = m_files.OpenForRead(path);
        if (file && path.size() >= 10 && path.compare(path.size() - 10, 10, "USA_V1.C1F") == 0) {
            m_files.Write(path, m_after);
            ++opens;
        }
        return file;
    }
    fw::FileFailure LastFailure() const override { return m_files.LastFailure(); }
    int opens = 0;

private:
    fake::MemoryFiles& m_files;
    std::string m_after;
};

// The hash is of the bytes the download sends, read once: a file that
// changes once read is flashed as it was read, and pinned as it was read.
TEST_F(CliPinned, TheHashIsOfTheBytesSentNotOfTheFileReadAgain) {
    const std::string later = support::kAddressRecord + Join(support::KeptLines(5));
    const std::string laterHash =
        codec::Sha256Hex(reinterpret_cast<const std::uint8_t*>(later.data()), later.size());
    const struct {
        std::string pin;
        int status;
    } cases[] = {{hash, cli::kExitCompleted}, {laterHash, cli::kExitLoadFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        NewPort();
        comm.devices = {"/dev/ttyUSB0"};
        files.Write("USA_V1.C1F", support::kAddressRecord + Join(kept));
        ChangingFiles changing(files, later);
        const auto base = configure;
        configure = [&, base](cli::Platform& p) {
            base(p);
            p.files = &changing;
        };
        EXPECT_EQ(Run({"-q", "-p", "/dev/ttyUSB0", "--sha256", c.pin}), c.status) << err;
        configure = base;
        EXPECT_EQ(changing.opens, 1);
        if (c.status == cli::kExitCompleted)
            EXPECT_EQ(comm.Written(), DownloadBytes(kept));
        else
            EXPECT_TRUE(comm.Written().empty());
    }
}

// A station refuses before it waits for its first display.
TEST_F(CliPinned, AStationWithTheWrongSetRefusesBeforeItWaits) {
    WriteManifest("USA_V1.C1F", other);
    EXPECT_EQ(Run({"-q", "--wait", "--count", "1", "-p", "/dev/ttyUSB0", "--release",
                   "release.json", "--log", "log.jsonl"}),
              cli::kExitLoadFailed);
    EXPECT_TRUE(Opened().empty());
    const std::vector<std::string> records = LogLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Has(records[0], "as release '2.3' lists it; refused")) << records[0];
    EXPECT_TRUE(Has(records[0], ",\"release\":\"2.3\"}")) << records[0];
}

// A manifest that cannot be used stops the run before anything else: no
// port opened, no record, no web view; the path is taken from where the
// program started, not from --dir.
TEST_F(CliPinned, AManifestThatCannotBeUsedStopsTheRunAtOnce) {
    files.MakeFolder("sets");
    files.Write(files.Path("sets") + fw::kPathSeparator + "USA_V1.C1F",
                support::kAddressRecord + Join(kept));
    WriteManifest("USA_V1.C1F", hash);
    int served = 0;
    const auto base = configure;
    configure = [&, base](cli::Platform& p) {
        base(p);
        p.serve = [&](const cli::ServeSettings&, std::string& why) {
            ++served;
            why = "not in this test";
            return std::unique_ptr<cli::ServedStation>();
        };
    };
    EXPECT_EQ(Run({"-q", "--dir", "sets", "-p", "/dev/ttyUSB0", "--release", "release.json"}),
              cli::kExitCompleted)
        << err;
    const struct {
        std::string path, text, why;
    } cases[] = {
        {"missing.json", "", "No such file or directory"},
        {"broken.json", "{\"release\": \"2.3\", \"sets\": []}",
         "line 1, column 28: \"sets\" lists no command set"},
        {"big.json", std::string(1024 * 1024 + 1, ' '), "larger than 1 MiB: no release manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NewPort();
        std::filesystem::remove(logFolder.Path() / "log.jsonl");
        if (!c.text.empty()) files.Write(c.path, c.text);
        EXPECT_EQ(Run({"-q", "--dir", "sets", "-p", "/dev/ttyUSB0", "--release", c.path, "--log",
                       "log.jsonl", "--serve", "0"}),
                  cli::kExitUsage);
        EXPECT_EQ(
            err, "flashlyn-cli: cannot use the release manifest '" + c.path + "': " + c.why + "\n");
        EXPECT_TRUE(Opened().empty());
        EXPECT_TRUE(LogLines().empty());
        EXPECT_EQ(served, 0);
    }
}

}  // namespace
}  // namespace cli_test
