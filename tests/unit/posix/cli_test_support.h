#pragma once
// Test doubles for flashlyn-cli: a timer host on the fakes' virtual clock
// that can deliver Ctrl-C at set times, and Intel HEX records with correct
// checksums.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cli/timer_loop.h"
#include "tests/fakes/fake_window.h"

namespace cli_test {

constexpr std::uint64_t kNsPerMs = 1000000;

class VirtualTimerHost : public cli::ITimerHost {
public:
    explicit VirtualTimerHost(fake::VirtualClock* clock) : m_clock(clock) {}

    std::uint64_t NowNs() override { return m_clock->now * kNsPerMs + m_subMs; }
    void SleepUntil(std::uint64_t deadlineNs) override { AdvanceTo(deadlineNs); }
    bool WaitUntil(std::uint64_t deadlineNs) override {
        ++waits;
        if (!interruptsAtMs.empty() && interruptsAtMs.front() * kNsPerMs <= deadlineNs) {
            AdvanceTo(interruptsAtMs.front() * kNsPerMs);
            interruptsAtMs.pop_front();
            if (beforeInterrupt) beforeInterrupt();
            return true;
        }
        if (deadlineNs == cli::kNoDeadline) return false;
        // A host may end a wait a little early; the loop must wait again.
        AdvanceTo(wakeEarlyNs && deadlineNs > NowNs() + wakeEarlyNs ? deadlineNs - wakeEarlyNs
                                                                    : deadlineNs);
        return false;
    }

    // Ctrl-C presses, at these virtual times in milliseconds, in order.
    std::deque<std::uint64_t> interruptsAtMs;
    std::function<void()> beforeInterrupt;
    std::uint64_t wakeEarlyNs = 0;
    int waits = 0;

private:
    void AdvanceTo(std::uint64_t ns) {
        if (ns <= NowNs()) return;
        m_clock->now = ns / kNsPerMs;
        m_subMs = ns % kNsPerMs;
    }
    fake::VirtualClock* m_clock;
    std::uint64_t m_subMs = 0;
};

// An Intel HEX record with its checksum and a line feed.
inline std::string HexRecord(int address, int type, const std::vector<int>& data) {
    std::vector<int> bytes = {static_cast<int>(data.size()), (address >> 8) & 0xFF, address & 0xFF,
                              type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    int sum = 0;
    for (const int b : bytes) sum += b;
    bytes.push_back((256 - sum % 256) % 256);
    std::string line = ":";
    char hex[3];
    for (const int b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

inline std::string DataRecord(int address) {
    std::vector<int> data;
    for (int i = 0; i < 16; ++i) data.push_back((address + i * 3) & 0xFF);
    return HexRecord(address, 0, data);
}

inline const std::string kEndRecord = ":00000001FF\n";

}  // namespace cli_test
