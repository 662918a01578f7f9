#pragma once
// The main window for tests: the in-memory main window, with every change
// to a control, every timer call and every message box written to an event
// log, timers on the virtual clock that fire only when a test advances it,
// and the system menu, strings, icons and painting recorded.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_window.h"
#include "tests/fakes/fake_timer_host.h"

namespace fake {

// Ordered record of what the program did to the window, one text per event,
// such as "status: text Erasing flash ROM ..." or "progress: STEPIT".
struct EventLog {
    std::vector<std::string> events;
    void Add(std::string e) { events.push_back(std::move(e)); }
    std::size_t Count(const std::string& e) const;
    void Clear() { events.clear(); }
};

// The timers of a fake window; a base, so that they exist before the window.
struct VirtualTimers {
    explicit VirtualTimers(VirtualClock* clock) : host(clock), loop(host) {}
    VirtualTimerHost host;
    fw::TimerLoop loop;
};

class FakeWindow : private VirtualTimers, public fw::MemoryWindow {
public:
    explicit FakeWindow(VirtualClock* clock);

    bool SetTimer(std::uintptr_t id, unsigned elapseMs) override;
    bool KillTimer(std::uintptr_t id) override;
    void Sleep(unsigned ms) override;
    int MessageBox(const CString& text, unsigned helpId) override;
    int DoModal(fw::CDialogEx& dialog) override;
    bool HasSystemMenu() override { return hasSystemMenu; }
    void AppendSystemMenuSeparator() override { systemMenu.push_back("-"); }
    void AppendSystemMenuItem(unsigned commandId, const CString& text) override;
    CString LoadString(unsigned id) override;
    void SetIcon(fw::IconHandle icon, bool bigIcon) override;
    bool IsIconic() override { return iconic; }
    int GetSystemMetricsIconWidth() override { return iconWidth; }
    int GetSystemMetricsIconHeight() override { return iconHeight; }
    void GetClientSize(int& width, int& height) override;
    fw::IPaintContext* BeginPaint() override;
    void EndPaint(fw::IPaintContext* context) override;
    void Default() override { ++defaultCalls; }

    // Test drivers. Attach also makes this window the owner of message boxes.
    void Attach(fw::CDialogEx* dialog);
    // Fires every timer that falls due within `ms`, in time order.
    void Advance(std::uint64_t ms);
    // Advances until no timer runs (or `limitMs` has passed); returns whether idle.
    bool RunUntilIdle(std::uint64_t limitMs = 600000);
    bool TimerRunning(std::uintptr_t id) const { return loop.Running(id); }
    unsigned TimerInterval(std::uintptr_t id) const { return loop.IntervalMs(id); }
    // The texts of the message boxes shown (`messages`), in order.
    std::vector<CString> MessageTexts() const;

    VirtualClock* clock;
    EventLog log;
    fw::MemoryControl& ok;
    fw::MemoryControl& exit;
    fw::MemoryControl& status;
    fw::MemoryControl& download;
    fw::MemoryComboBox& port;
    fw::MemoryComboBox& commandSet;
    fw::MemoryProgress& progress;
    std::vector<unsigned> modalTemplates;
    std::vector<std::string> systemMenu;
    std::map<unsigned, CString> strings;
    bool hasSystemMenu = true;
    bool iconic = false;
    int iconWidth = 32, iconHeight = 32, clientWidth = 400, clientHeight = 200;
    std::vector<std::string> paintOps;
    fw::IconHandle bigIcon = 0, smallIcon = 0;
    int defaultCalls = 0;

private:
    void Record(const fw::ControlChange& change);
    std::unique_ptr<fw::IPaintContext> m_paint;
};

}  // namespace fake
