// The download log's pieces: SHA-256 of the command set, UTC times, JSON
// strings of names from outside, and whole lines appended to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/report/download_log.h"
#include "cli/sha256.h"
#include "tests/fakes/platform_files.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

std::string Sha(const std::string& text) {
    return cli::Sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Published vectors, and the lengths around the padding's block boundary.
TEST(DownloadLog, Sha256OfKnownInputs) {
    std::string bytes;
    for (int i = 0; i < 768; ++i) bytes += static_cast<char>(i & 0xFF);
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {bytes, "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(Sha(input), digest) << input.size();
}

TEST(DownloadLog, UtcTimesInIso8601) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
        {951868800000, "2000-03-01T00:00:00.000Z"},  // after the leap day of a century year
        {1797349237123, "2026-12-15T15:40:37.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(cli::IsoUtc(ms), text) << ms;
}

TEST(DownloadLog, JsonStringsEscapeWhatCameFromOutside) {
    const std::pair<std::string, std::string> cases[] = {
        {"USA_V1.C1F", "\"USA_V1.C1F\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\ttab\x1b[2J", "\"line\\nfeed\\ttab\\u001b[2J\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // UTF-8 stays
        {"caf\xe9\x7f", "\"caf\\u00e9\\u007f\""},       // a Latin-1 byte and DEL do not
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate is no UTF-8
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(cli::JsonString(text), json);
}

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
