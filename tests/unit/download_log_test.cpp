// The download log: its records as whole lines, appended to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/report/download_log.h"
#include "codec/hex.h"
#include "codec/json_text.h"
#include "codec/sha256.h"
#include "codec/utf8.h"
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
    ok.recordId = "0f8e4a36-5b1c-4d2e-9a7f-3c6b8d9e1f20";
    ok.runId = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    ok.station = "line3-a";
    ok.operatorName = "Ana Lim";
    ok.lot = "WO-2291";
    ok.unitSerial = "VK22-000123";
    ok.rework = true;
    ok.release = "2.3";
    cli::DownloadRecord failed = ok;
    failed.operatorName.clear();
    failed.lot.clear();
    failed.unitSerial.clear();
    failed.rework = false;
    failed.release.clear();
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
              "\"usb_serial\":\"00A1\",\"force\":true,"
              "\"record_id\":\"0f8e4a36-5b1c-4d2e-9a7f-3c6b8d9e1f20\","
              "\"run_id\":\"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"station\":\"line3-a\","
              "\"operator\":\"Ana Lim\",\"lot\":\"WO-2291\",\"unit_serial\":\"VK22-000123\","
              "\"rework\":true,\"release\":\"2.3\"}");
    EXPECT_NE(second.find("\"image_crc32\":null"), std::string::npos) << second;
    EXPECT_NE(second.find("\"exit_status\":6,\"failed_line\":17,\"reason\":\"Input/output "
                          "error\",\"unit\":null,\"host\":null,\"version\":\"1.2.0\","
                          "\"port_by_id\":null,\"usb_serial\":null,\"force\":false,"
                          "\"record_id\":\"0f8e4a36-5b1c-4d2e-9a7f-3c6b8d9e1f20\","
                          "\"run_id\":\"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\","
                          "\"station\":\"line3-a\",\"operator\":null,\"lot\":null,"
                          "\"unit_serial\":null,\"rework\":false,\"release\":null}"),
              std::string::npos)
        << second;

    cli::DownloadLog nowhere;
    EXPECT_FALSE(nowhere.Open(*files, (dir / "no-such-folder" / "log.jsonl").string(), why));
    EXPECT_FALSE(why.empty());
    std::filesystem::remove_all(dir);
}

// The value of the string field `name` of a record's line, decoded as a
// JSON reader decodes it; none when the line has no such field.
std::optional<std::string> StringField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string value;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\') {
            value += line[at];
            continue;
        }
        const char e = line.at(++at);
        if (e == 'u') {
            codec::AppendUtf8(
                static_cast<std::uint32_t>(std::stoul(line.substr(at + 1, 4), nullptr, 16)), value);
            at += 4;
        } else {
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
    }
    return value;
}

// Hex digits, two a byte, back to the bytes.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(codec::HexValue(hex[i]) * 16 + codec::HexValue(hex[i + 1]));
    return bytes;
}

// The readable form of a name that is not UTF-8 back to its bytes: each
// \xNN is the byte NN.
std::string FromReadable(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size()) {
            bytes += FromHex(text.substr(i + 2, 2));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// A file name leads back to its bytes: a UTF-8 one is the `file` field as
// it is, with nothing added; any other is readable in `file`, and both that
// and `file_name_hex` give the bytes again. The size stays in file_bytes.
TEST(DownloadLog, EveryFileNameLeadsBackToItsBytes) {
    const struct {
        std::string name;
        std::string readable;  // "": the name is UTF-8, written as it is
    } cases[] = {
        {"USA_V1.C1F", ""},
        {"M\xc3\x9cNCHEN_V1.C1F", ""},                // UTF-8
        {"TAB\t\x7f\\_V1.C1F", ""},                   // control characters and a backslash are text
        {"M\xdcNCHEN_V1.C1F", "M\\xdcNCHEN_V1.C1F"},  // Latin-1
        {"A\\B\xe9_V1.C1F", "A\\x5cB\\xe9_V1.C1F"},
        {"CUT\xe2\x82_V1.C1F", "CUT\\xe2\\x82_V1.C1F"},                     // a sequence cut short
        {"\xed\xa0\x80\xc3\xa9_V1.C1F", "\\xed\\xa0\\x80\xc3\xa9_V1.C1F"},  // a surrogate, then é
    };
    for (const auto& [name, readable] : cases) {
        SCOPED_TRACE(readable.empty() ? name : readable);
        cli::DownloadRecord r;
        r.file = name;
        r.fileBytes = 2749;
        const std::string line = cli::JsonLine(r);
        EXPECT_NE(line.find("\"file_bytes\":2749,"), std::string::npos) << line;
        const std::optional<std::string> file = StringField(line, "file");
        ASSERT_TRUE(file) << line;
        const std::optional<std::string> hex = StringField(line, "file_name_hex");
        if (readable.empty()) {
            EXPECT_EQ(*file, name);
            EXPECT_FALSE(hex) << line;
            continue;
        }
        EXPECT_EQ(*file, readable);
        EXPECT_EQ(FromReadable(*file), name);
        ASSERT_TRUE(hex) << line;
        EXPECT_EQ(FromHex(*hex), name);
        // Right after the name, for a reader that looks there.
        EXPECT_NE(line.find("\"file\":" + codec::JsonString(readable) + ",\"file_name_hex\":"),
                  std::string::npos)
            << line;
    }
}

// Binary mode keeps the line ends as they are on disk, so a comparison also catches a line feed
// that was written as carriage return and line feed. A file that cannot be opened gives an empty
// string.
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
    // The log was prepared under a relative name. Were that name resolved again at each Append,
    // the records would now land in sets and not in the file read below.
    std::filesystem::current_path(folder.Path() / "sets");

    ASSERT_TRUE(files->Append(whole, "{\"unit\":1}\n", why)) << why;
    // The temporary stream closes at the end of this statement, so its bytes are in the file
    // before the next Append, which finds no line feed at the end and must write one ahead of its
    // record.
    std::ofstream(log, std::ios::app | std::ios::binary) << "{\"cut";
    ASSERT_TRUE(files->Append(whole, "{\"unit\":2}\n", why)) << why;
    EXPECT_EQ(ReadAll(log), "{\"unit\":1}\n{\"cut\n{\"unit\":2}\n");

    std::filesystem::rename(log, folder.Path() / "log.jsonl.1");
    // Append has to find the file by its name again: a handle kept from before the rename would go
    // on writing to log.jsonl.1.
    ASSERT_TRUE(files->Append(whole, "{\"unit\":3}\n", why)) << why;
    EXPECT_EQ(ReadAll(log), "{\"unit\":3}\n");
    EXPECT_EQ(ReadAll(folder.Path() / "log.jsonl.1"), "{\"unit\":1}\n{\"cut\n{\"unit\":2}\n");

    EXPECT_FALSE(files->Prepare((folder.Path() / "sets").string(), whole, why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
