#pragma once
// A scanner on the virtual clock: text that comes at set times, and the end
// of the input; a station's wait ends when the next text is due, as the
// platform's source wakes its host.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "framework/text_input.h"
#include "framework/timer_loop.h"
#include "tests/fakes/fake_timer_host.h"

namespace fake {

class ScriptedScans : public fw::ITextInput {
public:
    explicit ScriptedScans(VirtualClock& clock) : m_clock(clock) {}

    // At `ms`, `text` comes (in the order given among equal times).
    void At(std::uint64_t ms, std::string text) { m_script.push_back({ms, std::move(text)}); }
    // At `ms`, after the text before it, the input ends with `why`.
    void EndAt(std::uint64_t ms, std::string why = std::string()) {
        m_endMs = ms;
        m_endWhy = std::move(why);
    }

    std::string Take() override {
        std::string text;
        while (!m_script.empty() && m_script.front().first <= m_clock.now) {
            text += m_script.front().second;
            m_script.pop_front();
        }
        ++takes;
        return text;
    }
    bool Ended(std::string& why) override {
        if (!m_script.empty() || m_clock.now < m_endMs) return false;
        why = m_endWhy;
        return true;
    }
    // When the next text or the end is due, after now; kNoDeadline: nothing
    // more comes.
    std::uint64_t NextNs() const {
        for (const auto& [ms, text] : m_script)
            if (ms > m_clock.now) return ms * kNsPerMs;
        if (m_endMs != fw::kNoDeadline && m_endMs > m_clock.now) return m_endMs * kNsPerMs;
        return fw::kNoDeadline;
    }

    int takes = 0;

private:
    VirtualClock& m_clock;
    std::deque<std::pair<std::uint64_t, std::string>> m_script;
    std::uint64_t m_endMs = fw::kNoDeadline;
    std::string m_endWhy;
};

}  // namespace fake
