// The download log: its records as whole lines, appended to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/report/download_log.h"
#include "codec/sha256.h"
#include "tests/fakes/platform_files.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

TEST(DownloadLog, RecordsAreAppendedOneLineEachAndAnUnwritableLogFailsAtOpen) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("flashlyn-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&dir)));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "downloads.jsonl").string();

    cli::DownloadRecord ok;
    ok.startUtcMs = 1797349237123;
    ok.endUtcMs = ok.startUtcMs + 14830;
    ok.port = "/dev/ttyUSB0";
    ok.file = "USA_V1.C1F";
    ok.fileBytes = 2749;
    ok.fileSha256 = std::string(64, 'a');
    ok.keptLines = 61;
    ok.bytesWritten = 2677;
    ok.imageCrc32 = 0x1A2B3C4D;
    ok.durationMs = 14830;
    ok.result = "completed";
    ok.unit = 3;
    ok.host = "line3";
    ok.version = "1.2.0";
    ok.portById = "/dev/serial/by-id/usb-VK_00A1-if00";
    ok.usbSerial = "00A1";
    ok.force = true;
    cli::DownloadRecord failed = ok;
    failed.unit.reset();
    failed.host.clear();
    failed.portById.clear();
    failed.usbSerial.clear();
    failed.force = false;
    failed.imageCrc32.reset();
    failed.result = "write failed";
    failed.exitStatus = 6;
    failed.failedLine = 17;
    failed.reason = "Input/output error";

    std::string why;
    const std::unique_ptr<fw::ILogFiles> files = fake::MakePlatformLogFiles();
    for (const cli::DownloadRecord* r : {&ok, &failed}) {
        cli::DownloadLog log;
        ASSERT_TRUE(log.Open(*files, path, why)) << why;
        ASSERT_TRUE(log.Append(*r, why)) << why;
    }
    std::string first, second, more;
    {
        std::ifstream in(path);  // closed before the folder goes: Windows keeps an open file
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_FALSE(std::getline(in, more));
    }
    EXPECT_EQ(first,
              "{\"start\":\"2026-12-15T15:40:37.123Z\",\"end\":\"2026-12-15T15:40:51.953Z\","
              "\"port\":\"/dev/ttyUSB0\",\"file\":\"USA_V1.C1F\",\"file_bytes\":2749,"
              "\"file_sha256\":\"" + std::string(64, 'a') + "\",\"kept_lines\":61,"
              "\"bytes_written\":2677,\"image_crc32\":\"1A2B3C4D\",\"duration_ms\":14830,"
              "\"result\":\"completed\",\"exit_status\":0,\"unit\":3,\"host\":\"line3\","
              "\"version\":\"1.2.0\",\"port_by_id\":\"/dev/serial/by-id/usb-VK_00A1-if00\","
              "\"usb_serial\":\"00A1\",\"force\":true}");
    EXPECT_NE(second.find("\"image_crc32\":null"), std::string::npos) << second;
    EXPECT_NE(second.find("\"exit_status\":6,\"failed_line\":17,\"reason\":\"Input/output "
                          "error\",\"unit\":null,\"host\":null,\"version\":\"1.2.0\","
                          "\"port_by_id\":null,\"usb_serial\":null,\"force\":false}"),
              std::string::npos)
        << second;

    cli::DownloadLog nowhere;
    EXPECT_FALSE(nowhere.Open(*files, (dir / "no-such-folder" / "log.jsonl").string(), why));
    EXPECT_FALSE(why.empty());
    std::filesystem::remove_all(dir);
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The platform's files of the log: each record on a line of its own, also
// after a line another writer left unfinished; the name as it was found at
// the start, whatever the working directory later; a log renamed meanwhile
// (rotated) followed to a new file under its name; a folder is no log.
TEST(LogFiles, RecordsLandWholeOnLinesOfTheirOwnUnderTheLogsName) {
    cmdset_test::WorkingFolder folder;
    const std::filesystem::path log = folder.Path() / "log.jsonl";
    const std::unique_ptr<fw::ILogFiles> files = fake::MakePlatformLogFiles();
    CString whole;
    std::string why;
    ASSERT_TRUE(files->Prepare("log.jsonl", whole, why)) << why;
    EXPECT_EQ(ReadAll(log), "");  // made at the start
    folder.MakeFolder("sets");
    std::filesystem::current_path(folder.Path() / "sets");

    ASSERT_TRUE(files->Append(whole, "{\"unit\":1}\n", why)) << why;
    std::ofstream(log, std::ios::app | std::ios::binary) << "{\"cut";
    ASSERT_TRUE(files->Append(whole, "{\"unit\":2}\n", why)) << why;
    EXPECT_EQ(ReadAll(log), "{\"unit\":1}\n{\"cut\n{\"unit\":2}\n");

    std::filesystem::rename(log, folder.Path() / "log.jsonl.1");
    ASSERT_TRUE(files->Append(whole, "{\"unit\":3}\n", why)) << why;
    EXPECT_EQ(ReadAll(log), "{\"unit\":3}\n");
    EXPECT_EQ(ReadAll(folder.Path() / "log.jsonl.1"), "{\"unit\":1}\n{\"cut\n{\"unit\":2}\n");

    EXPECT_FALSE(files->Prepare((folder.Path() / "sets").string(), whole, why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
