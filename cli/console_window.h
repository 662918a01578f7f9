#pragma once
// The main window of a console program: its controls live in memory, a view
// shows the status text and the progress bar, message boxes become lines on
// standard error, and the window timers run in a TimerLoop.

#include <cstdint>
#include <functional>
#include <vector>

#include "cli/timer_loop.h"
#include "framework/dialog.h"
#include "framework/window.h"

namespace cli {

// What the user sees of the window.
class IConsoleView {
public:
    virtual ~IConsoleView() = default;
    // The text, visibility or position of control `id` changed.
    virtual void ControlChanged(int id) = 0;
    // A message box: shown at once, nobody has to close it.
    virtual void ShowMessage(const CString& text) = 0;
};

class ConsoleControl : public fw::IControl {
public:
    ConsoleControl(int id, IConsoleView*& view, bool visible, CString text = CString())
        : m_id(id), m_view(view), m_text(std::move(text)), m_visible(visible) {}
    void SetWindowText(const CString& text) override;
    CString GetWindowText() const override { return m_text; }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }

private:
    int m_id;
    IConsoleView*& m_view;
    CString m_text;
    bool m_visible;
};

class ConsoleComboBox : public fw::IComboBoxControl {
public:
    ConsoleComboBox(bool sorted, bool editable) : m_sorted(sorted), m_editable(editable) {}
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

    // What an operator does: types into the edit field.
    void Type(const CString& text);

private:
    bool m_sorted;
    bool m_editable;
    bool m_visible = true;
    std::vector<CString> m_rows;
    int m_sel = -1;
    CString m_edit;
};

class ConsoleProgress : public fw::IProgressControl {
public:
    ConsoleProgress(int id, IConsoleView*& view) : m_id(id), m_view(view) {}
    void SetWindowText(const CString&) override {}
    CString GetWindowText() const override { return CString(); }
    void ShowWindow(int nCmdShow) override;
    bool IsWindowVisible() const override { return m_visible; }
    void SetPos(int pos) override;
    void SetRange(int lower, int upper) override;
    void SetStep(int step) override { m_step = step; }
    void StepIt() override;

    int Pos() const { return m_pos; }
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }

private:
    int m_id;
    IConsoleView*& m_view;
    bool m_visible = true;
    int m_pos = 0, m_lower = 0, m_upper = 100, m_step = 10;
};

class ConsoleWindow : public fw::IDialogWindow {
public:
    explicit ConsoleWindow(TimerLoop& timers);

    void SetView(IConsoleView* view) { m_view = view; }

    fw::IControl* GetDlgItem(int id) override;
    fw::IComboBoxControl* GetComboBox(int id) override;
    fw::IProgressControl* GetProgress(int id) override;
    bool SetTimer(std::uintptr_t id, unsigned elapseMs) override;
    bool KillTimer(std::uintptr_t id) override;
    void Sleep(unsigned ms) override;
    int MessageBox(const CString& text) override;
    int DoModal(fw::CDialogEx& dialog) override;
    bool HasSystemMenu() override { return false; }
    void AppendSystemMenuSeparator() override {}
    void AppendSystemMenuItem(unsigned, const CString&) override {}
    CString LoadString(unsigned) override { return CString(); }
    void SetIcon(fw::IconHandle, bool) override {}
    bool IsIconic() override { return false; }
    int GetSystemMetricsIconWidth() override { return 0; }
    int GetSystemMetricsIconHeight() override { return 0; }
    void GetClientSize(int& width, int& height) override { width = height = 0; }
    fw::IPaintContext* BeginPaint() override { return nullptr; }
    void EndPaint(fw::IPaintContext*) override {}
    void Default() override {}
    void EndDialog(int result) override { m_endCode = result; }

    // The dialog this window shows; messages go to its OnWndMsg.
    void Attach(fw::CDialogEx* dialog);
    bool InitDialog();
    void Click(int id);
    // Dispatches timer ticks until no timer runs; `onInterrupt` runs for
    // every Ctrl-C meanwhile.
    void RunUntilIdle(const std::function<void()>& onInterrupt);

    ConsoleControl ok, exit, download, status;
    ConsoleComboBox port, commandSet;
    ConsoleProgress progress;
    std::vector<CString> messages;
    int EndCode() const { return m_endCode; }

private:
    TimerLoop& m_timers;
    IConsoleView* m_view = nullptr;
    fw::CDialogEx* m_dialog = nullptr;
    int m_endCode = 0;
};

}  // namespace cli
