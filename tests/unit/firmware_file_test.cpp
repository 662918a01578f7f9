// The digit rule and the record filter of the command-set file format, and
// the read of a command-set file's bytes.
#include "cmdset/firmware_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cmdset/read_file.h"
#include "cmdset/records.h"
#include "framework/files.h"
#include "framework/services.h"

namespace {

// The expected values are the code minus 48 up to '9' and the code minus 55 above it, digit or
// not: ':' gives 58 - 55 = 3, 'a' gives 97 - 55 = 42, a space 32 - 48 = -16. The character is
// unsigned, so 0xFF gives 200 and not a negative value.
TEST(HexDigitValueTest, FollowsTheRuleForEveryKindOfCharacter) {
    const struct {
        unsigned char c;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10},  {'F', 15},   {'G', 16},  {':', 3},   {'a', 42},
        {'e', 46}, {'f', 47}, {' ', -16}, {0x00, -48}, {0x2F, -1}, {0x80, 73}, {0xFF, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << "code " << int(c.c);
}

TEST(RecordFilterTest, KeepsEndOfFileAndDataBelowTheLimitOnly) {
    // Fields are read by position alone: the address at characters 3 to 6, the type at 7 and 8,
    // counted from 0. Lower-case 1e00 is 4096 + 46 * 256 = 15872, past the limit of 0x2E80 =
    // 11904, while a leading space gives -65536 and passes. An end-of-file record passes whatever
    // its address. Behind a byte-order mark the colon becomes the first address digit, worth 3,
    // hence 3100 and 3000. Lengths include the line feed, and the checksum plays no part: the kept
    // lines of 10 characters have none.
    const struct {
        const char* what;
        CString line;
        bool kept;
    } cases[] = {
        {"data at 0000", ":10000000000102030405060708090A0B0C0D0E0F78\n", true},
        {"data at 2E7F", ":012E7F00AA7A\n", true},
        {"data at 2E80", ":012E8000AA79\n", false},
        {"data at FFFF", ":01FFFF00AA57\n", false},
        {"data at 2E00", ":012E0000AAF9\n", true},
        {"lower-case 1e00 counts 15872", ":011e0000AA09\n", false},
        {"upper-case 1E00", ":011E0000AA09\n", true},
        {"lower-case 2e00 counts 19968", ":012e0000AAF9\n", false},
        {"negative address counts below", ":01 00000AA00\n", true},
        {"end of file", ":00000001FF\n", true},
        {"end of file at FFFF", ":00FFFF0102\n", true},
        {"end of file with a garbage address", ":00zz~~01FF\n", true},
        {"extended segment address", ":020000021000EC\n", false},
        {"start segment address", ":0400000300003800C1\n", false},
        {"extended linear address", ":020000040001F9\n", false},
        {"start linear address", ":04000005000000CD2A\n", false},
        {"type 10", ":00000010FF\n", false},
        {"line feed alone", "\n", false},
        {"7 characters", ":00000\n", false},
        {"8 characters", ":000000\n", false},
        {"9 characters", ":0000000\n", false},
        {"10 characters, data type", ":00000000\n", true},
        {"10 characters, end-of-file type", ":00000001\n", true},
        // A byte-order mark shifts the fields by three characters.
        {"marked data at 0000 reads as address 3100", "\xEF\xBB\xBF:10000000AA\n", false},
        {"marked data at 0010 reads as end of file", "\xEF\xBB\xBF:10001000AA\n", true},
        {"marked end of file reads as data at 3000", "\xEF\xBB\xBF:00000001FF\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsKeptRecord(c.line), c.kept) << c.what;
}

TEST(IntelHexRecord, Checksums) {
    // The bytes of a sound record, checksum included, add up to 0 modulo 256: 01 + FF = 100 hex.
    // Lower-case digits count as ordinary hexadecimal here, unlike in HexDigitValue, and a
    // carriage return before the line feed is let pass.
    const std::pair<CString, bool> cases[] = {
        {":00000001FF\n", true},
        {":00000001FF\r\n", true},
        {":10010000214601360121470136007EFE09D2190140\n", true},
        {":10010000214601360121470136007efe09d2190140\n", true},
        {":10010000214601360121470136007EFE09D2190141\n", false},  // sum off by one
        {":0F010000214601360121470136007EFE09D2190140\n", false},  // count disagrees
        {":00000001F\n", false},                                   // odd digits
        {":0000000GFF\n", false},                                  // no hex digit
        {"00000001FF\n", false},                                   // no colon
        {":\n", false},
    };
    for (const auto& [line, ok] : cases) EXPECT_EQ(RecordChecksumOk(line), ok) << line;
}

// A file whose size, as told at the open, need not be what it then reads
// (it grows or shrinks meanwhile), read in pieces of at most `piece` bytes.
class ChangingFile : public fw::IReadFile {
public:
    ChangingFile(std::int64_t told, std::string bytes, std::size_t piece)
        : m_told(told), m_bytes(std::move(bytes)), m_piece(piece) {}
    std::int64_t Size() override { return m_told; }
    // Gives the least of what is asked, the piece size and what is left. m_at never passes the
    // end, so the subtraction cannot wrap, and once all is read the result is 0.
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, m_piece, m_bytes.size() - m_at});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::int64_t m_told;
    std::string m_bytes;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

class OneChangingFile : public fw::IFileApi {
public:
    explicit OneChangingFile(std::unique_ptr<fw::IReadFile> file) : m_file(std::move(file)) {}
    bool GetCurrentDirectory(CString&) override { return false; }
    std::unique_ptr<fw::IFileSearch> FindFile(const CString&) override { return nullptr; }
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString&) override {
        // Ownership moves to the caller, so the file can be opened once; a second open would get
        // null.
        return std::move(m_file);
    }

private:
    std::unique_ptr<fw::IReadFile> m_file;
};

TEST(ReadCommandSetFileTest, ReadsWhatTheFileHoldsUpToTheLimitWhateverItsSizeSaid) {
    const std::size_t most = FILE_SIZE_LIMIT - 1;
    // The told size decides whether the file is read at all: 0, a negative size or the limit
    // itself gives BadSize, even with 10 bytes there. After that the bytes actually read count, up
    // to one below the limit.
    const struct {
        const char* name;
        std::int64_t told;
        std::size_t holds;
        std::size_t piece;
        FileRead result;
        std::size_t read;
    } cases[] = {
        {"as told", 300, 300, most, FileRead::Ok, 300},
        {"as told, in small pieces", 300, 300, 7, FileRead::Ok, 300},
        {"grown since", 300, 5000, 64, FileRead::Ok, 5000},
        {"grown past the limit", 300, FILE_SIZE_LIMIT + 10, 4096, FileRead::Ok, most},
        {"told one below the limit, holding more", FILE_SIZE_LIMIT - 1, FILE_SIZE_LIMIT, most,
         FileRead::Ok, most},
        {"shrunk since", 300, 40, most, FileRead::Ok, 40},
        {"empty", 0, 10, most, FileRead::BadSize, 0},
        {"at the limit", FILE_SIZE_LIMIT, 10, most, FileRead::BadSize, 0},
        {"of no known size", -1, 10, most, FileRead::BadSize, 0},
    };
    for (const auto& c : cases) {
        std::string bytes(c.holds, '\0');
        // The letters repeat every 26 bytes, and 7, 64 and 4096 are not multiples of 26, so a
        // piece put in the wrong place shows in the comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
        OneChangingFile files(std::make_unique<ChangingFile>(c.told, bytes, c.piece));
        // ReadCommandSetFile takes only a name and gets at this file through the services set
        // here. Declared after files, they are destroyed first, while files still exists.
        fw::ScopedServices services(nullptr, nullptr, &files);
        // The byte already there must be gone afterwards: the BadSize cases expect an empty
        // vector.
        std::vector<std::uint8_t> read{'x'};
        EXPECT_EQ(ReadCommandSetFile("SET.C1F", read), c.result) << c.name;
        EXPECT_EQ(read.size(), c.read) << c.name;
        EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin())) << c.name;
    }
}

}  // namespace
