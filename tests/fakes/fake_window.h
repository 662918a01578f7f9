#pragma once
// In-memory dialog window for tests: controls that remember their state and
// log what they are told, timers on a virtual clock that fire only when a
// test advances it, and message boxes that are recorded and return at once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/dialog.h"
#include "framework/window.h"

namespace fake {

// Milliseconds of virtual time, shared by the window and the port.
struct VirtualClock {
    std::uint64_t now = 0;
};

// Ordered record of what the program did to the window, one text per event,
// such as "status: text Erasing flash ROM ..." or "progress: STEPIT".
struct EventLog {
    std::vector<std::string> events;
    void Add(std::string e) { events.push_back(std::move(e)); }
    std::size_t Count(const std::string& e) const;
    void Clear() { events.clear(); }
};

class FakeControl : public fw::IControl {
public:
    FakeControl(std::string name, EventLog* log, bool visible = true)
        : m_name(std::move(name)), m_log(log), m_visible(visible) {}
    void SetWindowText(const CString& text) override;
    CString GetWindowText() const override { return m_text; }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }

protected:
    std::string m_name;
    EventLog* m_log;
    CString m_text;
    bool m_visible;
};

class FakeComboBox : public fw::IComboBoxControl {
public:
    FakeComboBox(std::string name, EventLog* log, bool sorted, bool editable)
        : m_name(std::move(name)), m_log(log), m_sorted(sorted), m_editable(editable) {}
    void SetWindowText(const CString& text) override;
    CString GetWindowText() const override;
    void ShowWindow(int nCmdShow) override { m_visible = nCmdShow != fw::kShowHide; }
    bool IsWindowVisible() const override { return m_visible; }
    void ResetContent() override;
    int AddString(const CString& text) override;
    int GetCount() const override { return static_cast<int>(m_rows.size()); }
    CString GetLBText(int index) const override;
    int SetTopIndex(int index) override;
    int SetCurSel(int index) override;
    int GetCurSel() const override { return m_sel; }
    int SelectString(int nStartAfter, const CString& text) override;

    // What an operator does: types into the edit field, picks a row.
    void Type(const CString& text) {
        m_edit = text;
        m_sel = -1;
    }
    void Pick(int row) { m_sel = row; }
    const std::vector<CString>& Rows() const { return m_rows; }

private:
    std::string m_name;
    EventLog* m_log;
    bool m_sorted;
    bool m_editable;
    bool m_visible = true;
    std::vector<CString> m_rows;
    int m_sel = -1;
    CString m_edit;
};

class FakeProgress : public fw::IProgressControl {
public:
    FakeProgress(std::string name, EventLog* log) : m_name(std::move(name)), m_log(log) {}
    void SetWindowText(const CString&) override {}
    CString GetWindowText() const override { return CString(); }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }
    void SetPos(int pos) override;
    void SetRange(int lower, int upper) override;
    void SetStep(int step) override;
    void StepIt() override;

    int pos = 0, lower = 0, upper = 100, step = 10;

private:
    std::string m_name;
    EventLog* m_log;
    bool m_visible = true;
};

// The main window as its template makes it: the controls of the main dialog,
// status text and progress bar visible until the program hides them.
class FakeWindow : public fw::IDialogWindow {
public:
    explicit FakeWindow(VirtualClock* clock);

    fw::IControl* GetDlgItem(int id) override;
    fw::IComboBoxControl* GetComboBox(int id) override;
    fw::IProgressControl* GetProgress(int id) override;
    bool SetTimer(std::uintptr_t id, unsigned elapseMs) override;
    bool KillTimer(std::uintptr_t id) override;
    void Sleep(unsigned ms) override;
    int MessageBox(const CString& text) override;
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
    void EndDialog(int result) override { endCode = result; }

    // Test drivers.
    void Attach(fw::CDialogEx* dialog);
    std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    void Click(int id);
    // Fires every timer that falls due within `ms`, in time order.
    void Advance(std::uint64_t ms);
    // Advances until no timer runs (or `limitMs` has passed); returns whether idle.
    bool RunUntilIdle(std::uint64_t limitMs = 600000);
    bool TimerRunning(std::uintptr_t id) const { return m_timers.count(id) != 0; }
    unsigned TimerInterval(std::uintptr_t id) const;

    VirtualClock* clock;
    EventLog log;
    FakeControl ok, exit, status, download;
    FakeComboBox port, commandSet;
    FakeProgress progress;
    std::vector<CString> messageBoxes;
    // Runs inside a message box, as the modal loop would (timer ticks, say).
    std::function<void(const CString&)> onMessageBox;
    std::vector<unsigned> modalTemplates;
    std::vector<std::string> systemMenu;
    std::map<unsigned, CString> strings;
    bool hasSystemMenu = true;
    bool iconic = false;
    int iconWidth = 32, iconHeight = 32, clientWidth = 400, clientHeight = 200;
    std::vector<std::string> paintOps;
    fw::IconHandle bigIcon = 0, smallIcon = 0;
    int defaultCalls = 0;
    int endCode = 0;
    unsigned sleptMs = 0;

private:
    struct Timer {
        unsigned interval;
        std::uint64_t due;
        std::uint64_t order;
    };
    std::map<std::uintptr_t, Timer> m_timers;
    std::uint64_t m_timerOrder = 0;
    fw::CDialogEx* m_dialog = nullptr;
    std::unique_ptr<fw::IPaintContext> m_paint;
};

}  // namespace fake
