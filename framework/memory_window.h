#pragma once
// A dialog window kept in memory, for hosts without a window system (the
// console front end) and for the tests: controls that remember their state
// and report every change through one hook, window timers on a TimerLoop,
// message boxes that are recorded and return at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "framework/dialog.h"
#include "framework/timer_loop.h"
#include "framework/window.h"

namespace fw {

enum class ControlOp {
    Text,
    Show,
    ResetContent,
    AddString,
    SetTopIndex,
    SetCurSel,
    SetPos,
    SetRange,
    SetStep,
    StepIt,
};

// One change the program made to a control.
struct ControlChange {
    int id;
    ControlOp op;
    CString text;    // Text, AddString
    int value = 0;   // Show: the command; SetTopIndex, SetCurSel, SetPos, SetStep: the
                     // argument; SetRange: the lower end
    int value2 = 0;  // SetRange: the upper end
};

using ControlHook = std::function<void(const ControlChange&)>;

// A button or a static text.
class MemoryControl : public IControl {
public:
    MemoryControl(int id, const ControlHook& hook, CString text, bool visible)
        : m_id(id), m_hook(hook), m_text(std::move(text)), m_visible(visible) {}
    void SetWindowText(const CString& text) override;
    CString GetWindowText() const override { return m_text; }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }

private:
    int m_id;
    const ControlHook& m_hook;
    CString m_text;
    bool m_visible;
};

class MemoryComboBox : public IComboBoxControl {
public:
    MemoryComboBox(int id, const ControlHook& hook, bool sorted, bool editable)
        : m_id(id), m_hook(hook), m_sorted(sorted), m_editable(editable) {}
    void SetWindowText(const CString& text) override;
    CString GetWindowText() const override;
    void ShowWindow(int nCmdShow) override;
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
    void Type(const CString& text);
    void Pick(int row) { m_sel = row; }
    const std::vector<CString>& Rows() const { return m_rows; }

private:
    void Select(int index);

    int m_id;
    const ControlHook& m_hook;
    bool m_sorted;
    bool m_editable;
    bool m_visible = true;
    std::vector<CString> m_rows;
    int m_sel = -1;
    CString m_edit;
};

class MemoryProgress : public IProgressControl {
public:
    MemoryProgress(int id, const ControlHook& hook, bool visible)
        : m_id(id), m_hook(hook), m_visible(visible) {}
    void SetWindowText(const CString&) override {}
    CString GetWindowText() const override { return CString(); }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }
    void SetPos(int pos) override;
    void SetRange(int lower, int upper) override;
    void SetStep(int step) override;
    void StepIt() override;

    int Pos() const { return m_pos; }
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }
    int Step() const { return m_step; }

private:
    int m_id;
    const ControlHook& m_hook;
    bool m_visible;
    int m_pos = 0, m_lower = 0, m_upper = 100, m_step = 10;
};

// The window services with nothing behind them: no controls, timers that
// never run, no system menu, no strings, no painting, a modal dialog that
// ends at once with Cancel.
class NullWindow : public IDialogWindow {
public:
    IControl* GetDlgItem(int) override { return nullptr; }
    IComboBoxControl* GetComboBox(int) override { return nullptr; }
    IProgressControl* GetProgress(int) override { return nullptr; }
    bool SetTimer(std::uintptr_t, unsigned) override { return false; }
    bool KillTimer(std::uintptr_t) override { return false; }
    void Sleep(unsigned) override {}
    int MessageBox(const CString&, unsigned) override { return kIdOk; }
    int DoModal(CDialogEx&) override { return kIdCancel; }
    bool HasSystemMenu() override { return false; }
    void AppendSystemMenuSeparator() override {}
    void AppendSystemMenuItem(unsigned, const CString&) override {}
    CString LoadString(unsigned) override { return CString(); }
    void SetIcon(IconHandle, bool) override {}
    bool IsIconic() override { return false; }
    int GetSystemMetricsIconWidth() override { return 0; }
    int GetSystemMetricsIconHeight() override { return 0; }
    void GetClientSize(int& width, int& height) override { width = height = 0; }
    IPaintContext* BeginPaint() override { return nullptr; }
    void EndPaint(IPaintContext*) override {}
    void Default() override {}
    void EndDialog(int) override {}
};

enum class ControlKind { Plain, ComboBox, Progress };

// One control of a dialog template, as a memory window makes it.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
    bool visible;
    bool sorted = false;    // combo boxes
    bool editable = false;  // combo boxes
};

struct ShownMessage {
    CString text;
    unsigned helpId = 0;
};

class MemoryWindow : public NullWindow {
public:
    MemoryWindow(TimerLoop& timers, std::span<const ControlSpec> controls);
    MemoryWindow(const MemoryWindow&) = delete;
    MemoryWindow& operator=(const MemoryWindow&) = delete;

    IControl* GetDlgItem(int id) override;
    IComboBoxControl* GetComboBox(int id) override;
    IProgressControl* GetProgress(int id) override;
    bool SetTimer(std::uintptr_t id, unsigned elapseMs) override;
    bool KillTimer(std::uintptr_t id) override;
    void Sleep(unsigned ms) override;
    int MessageBox(const CString& text, unsigned helpId) override;
    void EndDialog(int result) override { m_endCode = result; }

    // The controls by id; the id must be one of the template's, of that kind.
    MemoryControl& Control(int id);
    MemoryComboBox& ComboBox(int id);
    MemoryProgress& Progress(int id);

    // The dialog this window shows; messages go to its OnWndMsg, and what it
    // leaves unhandled to Default.
    void Attach(CDialogEx* dialog);
    bool InitDialog();
    std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    void Click(int id);
    // Delivers timer ticks until no timer runs; `onInterrupt` runs for every
    // interrupt the timer host reports meanwhile.
    void RunTimers(const std::function<void()>& onInterrupt);
    TimerLoop& Timers() { return m_timers; }

    int EndCode() const { return m_endCode; }

    // Every change the program makes to a control.
    ControlHook onChange;
    // The message boxes shown, in order; `onMessage` runs inside each, as
    // the modal loop would.
    std::vector<ShownMessage> messages;
    std::function<void(const ShownMessage&)> onMessage;

private:
    struct Slot {
        int id;
        std::unique_ptr<IControl> control;
    };
    IControl* Find(int id) const;
    template <class F>
    auto AsMainWindow(F&& f);

    TimerLoop& m_timers;
    std::vector<Slot> m_controls;
    CDialogEx* m_dialog = nullptr;
    int m_endCode = 0;
};

// Delivers the timer ticks of several windows on one thread, each to its own
// window, the one due first first, until no timer of any runs. Their timer
// loops share one host. `onInterrupt` runs for every interrupt meanwhile.
void RunTimers(std::span<MemoryWindow* const> windows, const std::function<void()>& onInterrupt);

}  // namespace fw
