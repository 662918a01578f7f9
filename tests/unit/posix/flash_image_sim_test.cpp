// The flash image flashlyn-cli reports against the one the virtual display
// rebuilds: the same lines, whatever they hold, give the same CRC-32.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cmdset/flash_image.h"
#include "framework/text.h"
#include "sim/checker.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/wire.h"

namespace {

// Builds 200 lists of random record lines from a fixed seed and gives each list to a simulated
// display and to FlashImageOf; CRC-32, byte count, low and high must then agree. The display is
// driven on a simulated clock, through an entry sequence, the unlock text and the lines in short
// writes, while FlashImageOf takes the whole list at once. Some lines are damaged on purpose, so
// both sides must treat those alike too.
constexpr char kUnlock[] = "TEST-UNLOCK-TEXT18";  // 18 characters

// A record without its line feed: some below are spoiled at their end.
std::string Record(unsigned address, unsigned type, const std::vector<unsigned>& data) {
    std::string line = support::HexRecord(static_cast<int>(address), static_cast<int>(type),
                                          std::vector<int>(data.begin(), data.end()));
    // Callers can now change the last checksum digit or add a carriage return; RandomLines puts
    // the line feed back.
    line.pop_back();
    return line;
}

// Lines of every kind the display may be sent, each with its line feed.
std::vector<CString> RandomLines(std::mt19937& random) {
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::vector<CString> lines;
    const unsigned count = 1 + pick(60);
    for (unsigned i = 0; i < count; ++i) {
        std::string line;
        const unsigned kind = pick(100);
        if (kind < 70) {
            std::vector<unsigned> data(pick(33));
            for (unsigned& b : data) b = pick(256);
            line = Record(pick(4) == 0 ? pick(0x10000) : pick(0x300), 0, data);
        } else if (kind < 75) {
            line = Record(0, 4, {0, pick(3)});
        } else if (kind < 78) {
            line = Record(0, 2, {pick(256), 0});
        } else if (kind < 80) {
            line = Record(0, 1, {});
        } else if (kind < 85) {
            line = Record(pick(0x300), 0, {pick(256)});
            line[line.size() - 1] = line.back() == '0' ? '1' : '0';  // wrong checksum
        } else if (kind < 90) {
            line = Record(pick(0x300), 0, {pick(256), pick(256)});
            line.erase(1 + pick(static_cast<unsigned>(line.size() - 1)), 1);  // malformed
        } else if (kind < 95) {
            line = Record(pick(0x300), 0, {pick(256), pick(256)});
            std::transform(line.begin(), line.end(), line.begin(),
                           [](char c) { return fw::AsciiLower(c); });
        } else {
            line = Record(pick(0x300), 0, {pick(256)}) + "\r";
        }
        lines.push_back(line + "\n");
    }
    if (pick(2) == 0) lines.push_back(Record(0, 1, {}) + "\n");
    return lines;
}

// The display, sent `lines` by a host that keeps every rule.
vksim::Checker Display(const std::vector<CString>& lines) {
    vksim::CheckerSettings settings;
    std::copy(kUnlock, kUnlock + 18, settings.unlockText.begin());
    vksim::Checker display(settings);
    vksim::Micros t = 0;
    // A cycle moves the clock on by 20, so without an added pause the next one opens at the moment
    // this one closes.
    auto cycle = [&](const std::string& bytes) {
        display.Open(t);
        display.Write(t + 10, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        display.Close(t + 20);
        t += 20;
    };
    cycle(support::AsText(support::kEntryBytes));
    t += 10'000;
    cycle(kUnlock);
    t += 1'050'000;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A record of 32 data bytes is 76 characters with its line feed and goes out as 30, 30 and
        // 16.
        for (std::size_t at = 0; at < lines[i].size(); at += 30) cycle(lines[i].substr(at, 30));
        t += (i + 1) % 8 == 0 ? 120'000 : 30'000;
    }
    return display;
}

TEST(FlashImageAgainstTheDisplay, SameLinesSameImage) {
    std::mt19937 random(20240611);
    for (int run = 0; run < 200; ++run) {
        const std::vector<CString> lines = RandomLines(random);
        const vksim::Checker display = Display(lines);
        const FlashImageFigures ours = FlashImageOf(lines);
        ASSERT_EQ(ours.crc32, display.image().SpanCrc32()) << "run " << run;
        ASSERT_EQ(ours.bytes, display.image().Size()) << "run " << run;
        ASSERT_EQ(ours.low, display.image().Low()) << "run " << run;
        ASSERT_EQ(ours.high, display.image().High()) << "run " << run;
    }
}

}  // namespace
