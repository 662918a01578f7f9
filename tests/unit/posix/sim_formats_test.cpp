// The virtual display's readers: Intel HEX records, its image output, and
// the virtual driver's record stream.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/checker.h"
#include "sim/intel_hex.h"
#include "sim/pty_events.h"
#include "sim/record_stream.h"
#include "sim/vkpdx/vkpdx_record.h"

namespace {

using vksim::ParseError;

TEST(SimIntelHex, ParsesAndRefusesRecords) {
    struct Case {
        const char* text;
        ParseError error;
        unsigned type;
        std::size_t size;
    };
    const Case cases[] = {
        {":10010000214601360121470136007EFE09D2190140", ParseError::None, 0, 16},
        {":00000001FF", ParseError::None, 1, 0},
        {":020000040001F9", ParseError::None, 4, 2},
        {":0300300002337a1e", ParseError::None, 0, 3},  // lower-case digits
        {":10010000214601360121470136007EFE09D2190141", ParseError::BadChecksum, 0, 16},
        {"10010000214601360121470136007EFE09D2190140", ParseError::NoRecordMark, 0, 0},
        {":0000000", ParseError::OddLength, 0, 0},
        {":00000001FG", ParseError::NotHex, 0, 0},
        {":000001", ParseError::TooShort, 0, 0},
        {":0200000001FF", ParseError::LengthMismatch, 0, 0},
        {":00000007F9", ParseError::UnknownType, 0, 0},
        {":0100000400FB", ParseError::BadAddressRecord, 0, 0},
    };
    for (const Case& k : cases) {
        vksim::HexRecord record;
        EXPECT_EQ(vksim::ParseRecord(k.text, record), k.error) << k.text;
        if (k.error == ParseError::None) {
            EXPECT_EQ(record.type, k.type) << k.text;
            EXPECT_EQ(record.data.size(), k.size) << k.text;
        }
    }
}

TEST(SimIntelHex, Crc32OfTheCheckString) {
    const char* check = "123456789";
    EXPECT_EQ(vksim::Crc32(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
}

TEST(SimIntelHex, ImageWrittenAsHexReadsBackTheSame) {
    vksim::FlashImage image;
    std::vector<std::uint8_t> run(40);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 7);
    image.Write(0x0FF8, run);            // not on a row boundary
    image.Write(0x1FFFE, {1, 2, 3, 4});  // across a 64 KiB boundary
    const std::string hex = image.ToIntelHex();

    vksim::FlashImage back;
    std::uint32_t base = 0;
    std::istringstream lines(hex);
    std::string line;
    while (std::getline(lines, line)) {
        vksim::HexRecord record;
        ASSERT_EQ(vksim::ParseRecord(line, record), ParseError::None) << line;
        EXPECT_LE(record.data.size(), 16u);
        if (record.type == 4)
            base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 16;
        if (record.type == 0) back.Write(base + record.address, record.data);
    }
    EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
    EXPECT_EQ(back.Size(), image.Size());
    EXPECT_EQ(back.SpanCrc32(), image.SpanCrc32());
    EXPECT_EQ(back.Low(), 0x0FF8u);
    EXPECT_EQ(back.High(), 0x20001u);
}

std::vector<std::uint8_t> Frame(std::uint16_t type, std::uint64_t timeUs,
                                std::string payload = {}) {
    vkpdx_record_header h{};
    h.magic = VKPDX_RECORD_MAGIC;
    h.type = type;
    h.time_us = timeUs;
    h.length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> out(sizeof h + payload.size());
    std::memcpy(out.data(), &h, sizeof h);  // the stream is little-endian, as this host
    std::memcpy(out.data() + sizeof h, payload.data(), payload.size());
    return out;
}

TEST(SimRecordStream, FramesSplitAnywhereDriveTheChecker) {
    std::vector<std::uint8_t> stream;
    for (const auto& f :
         {Frame(VKPDX_REC_OPEN, 100), Frame(VKPDX_REC_TIMEOUTS, 110, std::string(20, '\0')),
          Frame(VKPDX_REC_DTR_UP, 120), Frame(VKPDX_REC_WRITE, 130, "\x2A\x8C\x85\x8B\x39\x99\x21"),
          Frame(VKPDX_REC_DTR_DOWN, 140), Frame(VKPDX_REC_CLOSE, 150)}) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    vksim::CheckerSettings settings;
    settings.showsDtr = true;
    vksim::Checker checker(settings);
    vksim::RecordStream decoder;
    std::vector<vksim::RecordFrame> frames;
    for (std::size_t at = 0; at < stream.size(); at += 5) {  // five bytes at a time
        frames.clear();
        ASSERT_TRUE(
            decoder.Feed(stream.data() + at, std::min<std::size_t>(5, stream.size() - at), frames));
        for (const auto& f : frames) vksim::ApplyFrame(f, checker);
    }
    EXPECT_EQ(decoder.Pending(), 0u);
    for (const auto& v : checker.summary().violations) {
        EXPECT_EQ(v.what.find("closed"), std::string::npos) << v.what;
    }
    EXPECT_TRUE(checker.summary().entrySeen);
    EXPECT_EQ(checker.summary().opens, 1);
    EXPECT_EQ(checker.summary().writes, 1);
    EXPECT_EQ(checker.summary().firstEventUs, 100);
}

TEST(SimRecordStream, AFrameWithoutMagicBreaksTheStream) {
    std::vector<std::uint8_t> bad = Frame(VKPDX_REC_OPEN, 1);
    bad[0] ^= 0xFF;
    vksim::RecordStream decoder;
    std::vector<vksim::RecordFrame> frames;
    EXPECT_FALSE(decoder.Feed(bad.data(), bad.size(), frames));
    EXPECT_TRUE(decoder.Broken());
    EXPECT_TRUE(frames.empty());
}

TEST(SimPtyEvents, ABurstReachesTheCheckerInOrder) {
    using vksim::SlaveEvent;
    std::vector<std::string> log;
    vksim::CheckerSettings settings;
    settings.trace = [&log](const char* what, vksim::Micros t, std::size_t size) {
        log.push_back(std::string(what) + "@" + std::to_string(t) + ":" + std::to_string(size));
    };
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    const std::vector<std::uint8_t> seven(7, 0x2A), none;
    // Bytes may come before their write event, and two writes' bytes as one read.
    pty.Add({}, seven, 5);
    pty.Add({{SlaveEvent::Open, 3}, {SlaveEvent::Write, 4}, {SlaveEvent::Close, 6}}, none, -1);
    EXPECT_EQ(pty.OpenCount(), 0);
    pty.Flush();
    pty.Add({{SlaveEvent::Open, 20}, {SlaveEvent::Write, 21}}, none, -1);
    EXPECT_EQ(pty.OpenCount(), 1);
    pty.Add({{SlaveEvent::Close, 22},
             {SlaveEvent::Open, 23},
             {SlaveEvent::Write, 24},
             {SlaveEvent::Close, 25}},
            std::vector<std::uint8_t>(44, 1), 26);
    EXPECT_TRUE(pty.Pending());
    pty.Flush();
    EXPECT_FALSE(pty.Pending());
    const std::vector<std::string> expected = {"open@3:0",  "write@4:7",    "close@6:0",
                                               "open@20:0", "writes@21:44", "close@22:0",
                                               "open@23:0", "close@25:0"};
    EXPECT_EQ(log, expected);
    // A write whose bytes the kernel hands over only after the burst: they
    // count as written at its event, although the port has closed since.
    pty.Add({{SlaveEvent::Open, 40}, {SlaveEvent::Write, 41}, {SlaveEvent::Close, 42}}, none, -1);
    pty.Flush();
    pty.Add({}, seven, 60);
    pty.Flush();
    EXPECT_EQ(log.back(), "late@41:7");
    EXPECT_EQ(checker.summary().writes, 4);
    EXPECT_EQ(checker.summary().largestWrite, 22u);
    for (const auto& v : checker.summary().violations) {
        EXPECT_EQ(v.what.find("closed"), std::string::npos) << v.what;
    }
}

}  // namespace
