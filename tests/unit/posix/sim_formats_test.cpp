// The virtual display's readers: Intel HEX records, its image output, and
// the virtual driver's record stream.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "sim/checker.h"
#include "sim/intel_hex.h"
#include "sim/pty_events.h"
#include "sim/record_stream.h"
#include "sim/vkpdx/vkpdx_record.h"
#include "tests/unit/support/wire.h"

namespace {

using vksim::ParseError;

// Each row is parsed into a fresh record, and the text is streamed with every check, so a failure
// names its row. Refused rows are compared by error code alone.
TEST(SimIntelHex, ParsesAndRefusesRecords) {
    struct Case {
        const char* text;
        ParseError error;
        unsigned type;
        std::size_t size;
    };
    // A record's bytes, checksum included, add up to zero modulo 256: in the type 4 row, 02 + 00 +
    // 00 + 04 + 00 + 01 + F9 is 0x100. The rows for an unknown type and a bad address record also
    // add up, so the checksum cannot be what refuses them. The bad checksum row is the first row
    // with its last digit raised by one.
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
        // The type and size columns mean something only for a record that parses; the 16 in the
        // bad checksum row is never compared.
        if (k.error == ParseError::None) {
            EXPECT_EQ(record.type, k.type) << k.text;
            EXPECT_EQ(record.data.size(), k.size) << k.text;
        }
    }
}

// A round trip: the image is written out as text, the text is parsed line by line into a second
// image, and the two are compared by size, CRC and address range. The loop does the reader's part
// itself, keeping the base address between records.
TEST(SimIntelHex, ImageWrittenAsHexReadsBackTheSame) {
    vksim::FlashImage image;
    std::vector<std::uint8_t> run(40);
    // The cast wraps past 255: the last byte is 39 * 7 = 273, stored as 17. Since 7 is odd, no two
    // of the 40 bytes are equal, so a lost or shifted piece shows in the CRC.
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
        // A type 4 record carries the upper 16 bits of the addresses that follow, high byte first:
        // 00 02 gives 0x20000. The cast to unsigned comes before the shift by 16, because a first
        // byte of 0x80 or more would otherwise reach the sign bit of an int.
        if (record.type == 4)
            base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 16;
        if (record.type == 0) back.Write(base + record.address, record.data);
    }
    // The end record is eleven characters and a line feed, hence 12, and it must be the very last
    // thing in the text.
    EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
    EXPECT_EQ(back.Size(), image.Size());
    EXPECT_EQ(back.SpanCrc32(), image.SpanCrc32());
    EXPECT_EQ(back.Low(), 0x0FF8u);
    // High is the address of the last byte, not one past it: four bytes from 0x1FFFE end at
    // 0x20001.
    EXPECT_EQ(back.High(), 0x20001u);
}

TEST(SimIntelHex, SpanCrcCountsGapsAsErasedFlashWithoutHoldingThem) {
    // Gaps of every kind of length, against the CRC of the span built out.
    for (const std::uint32_t gap : {0u, 1u, 15u, 1000u, 70'000u}) {
        vksim::FlashImage image;
        image.Write(0x1000, {0x11, 0x22});
        // The first run ends at 0x1001, so a gap of 0 makes the two runs touch, and a gap of 15
        // puts the last byte at 0x1011. The longest gap is more than 64 KiB.
        image.Write(0x1002 + gap, {0x33});
        std::vector<std::uint8_t> span = {0x11, 0x22};
        span.insert(span.end(), gap, 0xFF);
        span.push_back(0x33);
        EXPECT_EQ(image.SpanCrc32(), codec::Crc32(span.data(), span.size())) << gap;
    }
    // From the first address to the last: four gigabytes, almost all of them erased.
    vksim::FlashImage wide;
    // This span is 2^32 bytes, one more than a 32-bit length can hold. Building it out for
    // comparison is not practical, so the test compares two images that differ in their last byte
    // alone; a CRC-32 always tells such a pair apart.
    wide.Write(0x00000000, {0x01});
    wide.Write(0xFFFFFFFF, {0x02});
    vksim::FlashImage other;
    other.Write(0x00000000, {0x01});
    other.Write(0xFFFFFFFF, {0x03});
    EXPECT_NE(wide.SpanCrc32(), other.SpanCrc32());
    // Size counts the bytes written, not the span between them.
    EXPECT_EQ(wide.Size(), 2u);
}

// Builds one record as it stands in the stream: the header, then the payload straight after it.
// Without a payload the frame is exactly one header long, which the test of broken streams relies
// on to find its second frame.
std::vector<std::uint8_t> Frame(std::uint16_t type, std::uint64_t timeUs,
                                std::string payload = {}) {
    // The braces zero the header, so a field not set below goes out as zero and not as whatever
    // was on the stack.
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

// One session from open to close is joined into a single run of bytes, cut up without regard to
// the frames, and fed through the decoder into the checker.
TEST(SimRecordStream, FramesSplitAnywhereDriveTheChecker) {
    std::vector<std::uint8_t> stream;
    for (const auto& f :
         {Frame(VKPDX_REC_OPEN, 100), Frame(VKPDX_REC_TIMEOUTS, 110, std::string(20, '\0')),
          Frame(VKPDX_REC_DTR_UP, 120),
          Frame(VKPDX_REC_WRITE, 130, support::AsText(support::kEntryBytes)),
          Frame(VKPDX_REC_DTR_DOWN, 140), Frame(VKPDX_REC_CLOSE, 150)}) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    vksim::CheckerSettings settings;
    settings.showsDtr = true;
    vksim::Checker checker(settings);
    vksim::RecordStream decoder;
    std::vector<vksim::RecordFrame> frames;
    // Five bytes are fewer than a header, so each header arrives over several calls and the
    // decoder has to keep the part it has. The last piece may be shorter, hence the min below.
    for (std::size_t at = 0; at < stream.size(); at += 5) {  // five bytes at a time
        // Emptied before each call, so that a frame from an earlier piece is not applied to the
        // checker twice.
        frames.clear();
        ASSERT_TRUE(
            decoder.Feed(stream.data() + at, std::min<std::size_t>(5, stream.size() - at), frames));
        for (const auto& f : frames) vksim::ApplyFrame(f, checker);
    }
    EXPECT_EQ(decoder.Pending(), 0u);
    // Other violations are let through here; the test fails only on one whose text speaks of
    // something closed.
    for (const auto& v : checker.summary().violations) {
        EXPECT_EQ(v.what.find("closed"), std::string::npos) << v.what;
    }
    EXPECT_TRUE(checker.summary().entrySeen);
    EXPECT_EQ(checker.summary().opens, 1);
    EXPECT_EQ(checker.summary().writes, 1);
    EXPECT_EQ(checker.summary().firstEventUs, 100);
}

// Each row spoils one header byte of the second of two good frames. The decoder must still hand
// over the first frame, say what is wrong, and then stay broken.
TEST(SimRecordStream, AFrameNoDriverWritesBreaksTheStream) {
    const struct {
        const char* name;
        // Multi-byte fields are little-endian, so a late byte of a field weighs most. 0x20 in byte
        // 18, the third of the length, makes 0x200000, or two megabytes; 0x01 in byte 15, the top
        // of the stamp, makes 2^56 microseconds, over two thousand years.
        std::size_t at;  // the byte of the second frame's header to spoil
        std::uint8_t value;
        const char* error;
    } cases[] = {
        {"no magic number", 0, 0x00, "without the magic number"},
        {"a length over a megabyte", 18, 0x20, "absurd length"},
        {"a stamp past any clock", 15, 0x01, "more than a hundred years"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint8_t> stream = Frame(VKPDX_REC_OPEN, 1);
        const std::vector<std::uint8_t> second = Frame(VKPDX_REC_CLOSE, 2);
        stream.insert(stream.end(), second.begin(), second.end());
        // The first frame has no payload, so the second one starts one header's length into the
        // stream.
        stream[sizeof(vkpdx_record_header) + k.at] = k.value;
        vksim::RecordStream decoder;
        std::vector<vksim::RecordFrame> frames;
        EXPECT_FALSE(decoder.Feed(stream.data(), stream.size(), frames));
        EXPECT_TRUE(decoder.Broken());
        EXPECT_NE(decoder.Error().find(k.error), std::string::npos) << decoder.Error();
        ASSERT_EQ(frames.size(), 1u);  // the good frame before it
        // A good frame offered after the break is refused too. The list is not cleared in between,
        // so its size staying at 1 shows that nothing was added.
        EXPECT_FALSE(decoder.Feed(second.data(), second.size(), frames));
        EXPECT_EQ(frames.size(), 1u);
    }
}

using vksim::Micros;

// The pseudo-terminal's two views on a made-up clock: file events stamped
// with slack, bytes read in runs, and the barrier reads between them.
class SimPtyEvents : public ::testing::Test {
protected:
    using E = vksim::SlaveEvent;
    SimPtyEvents() {
        // Each step the checker traces becomes one string of name, time and size, such as
        // "bytes@130:5". The lambda writes to the fixture's log; the checkers are locals of the
        // test bodies and so are gone before the log is.
        settings.trace = [this](const char* what, Micros t, std::size_t size) {
            log.push_back(std::string(what) + "@" + std::to_string(t) + ":" + std::to_string(size));
        };
    }
    static vksim::TimedSlaveEvent At(E kind, Micros t, Micros slack = 0) {
        return {kind, vksim::Stamp{t, slack}};
    }
    // One cycle: open, write, close, all seen in one look at t.
    static std::vector<vksim::TimedSlaveEvent> Cycle(Micros t, Micros slack = 0) {
        // The three events share one stamp, so only their place in the list tells their order.
        return {At(E::Open, t, slack), At(E::Write, t, slack), At(E::Close, t, slack)};
    }
    static std::vector<std::uint8_t> Bytes(const std::string& text) {
        return {text.begin(), text.end()};
    }

    vksim::CheckerSettings settings;
    std::vector<std::string> log;
};

TEST_F(SimPtyEvents, AGroupWaitsForABarrierAndTheNextLook) {
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    // Two writes of one line, seen at 100 and 130; their bytes in two reads.
    auto events = Cycle(100);
    const auto second = Cycle(130, 20);
    events.insert(events.end(), second.begin(), second.end());
    pty.AddEvents(events);
    // This read began at 90 and the first write was seen at 100, so it proves nothing about what
    // had arrived by then. Its three bytes are kept, but the open is all that Settle lets through.
    pty.AddRead(Bytes("ABC"), 90, 95);  // began before the writes were seen: no barrier for them
    pty.Settle(1'000);
    EXPECT_EQ(log, std::vector<std::string>{"open@100:0"});
    pty.AddRead(Bytes("DE"), 140, 150);
    // The time passed may be earlier than in the call before (149 after 1'000): what counts is
    // whether this look is later than the barrier's end at 150.
    pty.Settle(149);  // the stamp thread has not looked since the barrier ended
    EXPECT_EQ(log.size(), 1u);
    pty.Settle(151);
    // No barrier lies between the two writes, so nothing tells whose bytes are whose. All five (3
    // + 2) are reported once, under the first write but with the stamp of the last, 130.
    const std::vector<std::string> expected = {"open@100:0",  "write@100:0", "bytes@130:5",
                                               "close@100:0", "open@130:0",  "write@130:0",
                                               "close@130:0"};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(pty.Pending());
    EXPECT_EQ(pty.MergedGroups(), 1);
    EXPECT_EQ(checker.summary().writes, 2);
    EXPECT_EQ(checker.summary().writeCycles, 2);
    EXPECT_TRUE(checker.summary().violations.empty());
}

// The first read begins after the write at 1'000 and ends before the open at 31'000, so its bytes
// can belong to the first line only. Each cycle then settles as its own group of four log entries,
// which puts the second group's bytes at index 6.
TEST_F(SimPtyEvents, ABarrierBeforeTheNextOpenSplitsTheLines) {
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    pty.AddEvents(Cycle(1'000));
    pty.AddRead(Bytes("one\n"), 1'010, 1'500);
    pty.AddEvents(Cycle(31'000));  // opened after the barrier ended
    pty.AddRead(Bytes("two\n"), 31'010, 31'020);
    pty.Settle(40'000);
    EXPECT_EQ(pty.MergedGroups(), 0);
    EXPECT_EQ(log[1], "write@1000:0");
    EXPECT_EQ(log[2], "bytes@1000:4");
    EXPECT_EQ(log[6], "bytes@31000:4");
}

TEST_F(SimPtyEvents, AReaderHeldUpPastTheNextOpenMergesTheLines) {
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    pty.AddEvents(Cycle(1'000));
    // The kernel handed the bytes over only 40 ms later, when the next line
    // had been written too: one read holds both.
    pty.AddEvents(Cycle(31'000));
    // It began after the first write but ended after the second open, so it cannot split the
    // lines; and it began before the second write, so it is no barrier for that one either.
    pty.AddRead(Bytes("one\ntwo\n"), 1'010, 41'000);
    pty.Settle(50'000);
    EXPECT_TRUE(pty.Pending()) << "the second write needs a barrier after it";
    // An empty read serves as a barrier as well: it began after the second write, and it shows
    // that no more bytes were waiting.
    pty.AddRead({}, 41'010, 41'020);
    pty.Settle(50'000);
    EXPECT_EQ(pty.MergedGroups(), 1);
    EXPECT_EQ(log[2], "bytes@31000:8");
    EXPECT_EQ(checker.summary().writes, 2);
    EXPECT_EQ(checker.summary().mergedReads, 1);
}

// Here a read follows each write, so the bytes could be told apart, and the merging of reads is no
// excuse. The fault is that no close and open stand between the writes.
TEST_F(SimPtyEvents, TwoWritesInOneOpenAreAFaultWhateverTheReads) {
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    pty.AddEvents({At(E::Open, 100), At(E::Write, 100)});
    pty.AddRead(Bytes("ab"), 110, 120);
    pty.AddEvents({At(E::Write, 200), At(E::Close, 200)});
    pty.AddRead(Bytes("cd"), 210, 220);
    pty.Settle(1'000);
    EXPECT_FALSE(pty.Pending());
    ASSERT_EQ(checker.summary().violations.size(), 1u);
    EXPECT_EQ(checker.summary().violations[0].what, "a second write in one open");
}

TEST_F(SimPtyEvents, BytesWithoutAWriteWaitUntilNoCycleIsOpen) {
    vksim::Checker checker(settings);
    vksim::PtyAssembler pty(checker);
    pty.AddEvents(Cycle(100));
    pty.AddRead(Bytes("ab"), 110, 120);
    pty.Settle(1'000);
    // A cycle opens; bytes come before its write is seen: they wait for it.
    pty.AddEvents({At(E::Open, 2'000)});
    pty.AddRead(Bytes("cd"), 2'010, 2'020);
    pty.Settle(3'000);
    EXPECT_TRUE(pty.Pending());
    // The write is stamped 2'005, before the read that already delivered its bytes, though it is
    // added after it. The bytes are then reported at the write's time, between the write and its
    // close.
    pty.AddEvents({At(E::Write, 2'005), At(E::Close, 2'005)});
    pty.AddRead({}, 2'030, 2'040);
    pty.Settle(3'000);
    EXPECT_FALSE(pty.Pending());
    EXPECT_EQ(log.back(), "close@2005:0");
    EXPECT_EQ(log[log.size() - 2], "bytes@2005:2");
    // Bytes no write will claim (none is open): handed over as late ones.
    pty.AddRead(Bytes("ef"), 4'000, 4'010);
    pty.Settle(4'020);
    // Late bytes carry the time of the last event, 2'005, and not that of the read that brought
    // them.
    EXPECT_EQ(log.back(), "late-bytes@2005:2");
    // Two bytes from each of the three reads; the late ones count as well.
    EXPECT_EQ(checker.summary().bytes, 6u);
}

}  // namespace
