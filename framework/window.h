#pragma once
// What a platform offers a dialog: its controls, timers, message boxes and
// the rest of the window services. The Win32 host backs these with a real
// dialog, the terminal host with a text screen, the tests with fakes.

#include <cstdint>

#include "framework/types.h"

namespace fw {

class CDialogEx;

// Any child control.
class IControl {
public:
    virtual ~IControl() = default;
    virtual void SetWindowText(const CString& text) = 0;
    virtual CString GetWindowText() const = 0;
    virtual void ShowWindow(int nCmdShow) = 0;
    virtual bool IsWindowVisible() const = 0;
};

// A combo box. Index results are -1 for "none" (CB_ERR).
class IComboBoxControl : public IControl {
public:
    virtual void ResetContent() = 0;
    virtual int AddString(const CString& text) = 0;  // index of the new row
    virtual int GetCount() const = 0;
    virtual CString GetLBText(int index) const = 0;
    virtual int SetTopIndex(int index) = 0;
    virtual int SetCurSel(int index) = 0;  // -1 clears the selection
    virtual int GetCurSel() const = 0;
    // First row after nStartAfter (-1: from the top, wrapping round) whose text
    // begins with `text`, without regard to case; selects it. -1 if none.
    virtual int SelectString(int nStartAfter, const CString& text) = 0;
};

// A position bar driven by range, position and steps.
class IProgressControl : public IControl {
public:
    virtual void SetPos(int pos) = 0;
    virtual void SetRange(int lower, int upper) = 0;  // 16-bit values, as the control keeps them
    virtual void SetStep(int step) = 0;
    virtual void StepIt() = 0;
};

// Painting of the minimised window.
class IPaintContext {
public:
    virtual ~IPaintContext() = default;
    virtual void EraseIconBackground() = 0;  // WM_ICONERASEBKGND with this context
    virtual void DrawIcon(int x, int y, IconHandle icon) = 0;
};

// The window services of one dialog.
class IDialogWindow {
public:
    virtual ~IDialogWindow() = default;

    // Controls by id; nullptr when the dialog has no such control of that kind.
    virtual IControl* GetDlgItem(int id) = 0;
    virtual IComboBoxControl* GetComboBox(int id) = 0;
    virtual IProgressControl* GetProgress(int id) = 0;

    // Window timers. SetTimer with the id of a running timer replaces it and
    // starts its interval afresh from the call.
    virtual bool SetTimer(std::uintptr_t id, unsigned elapseMs) = 0;
    virtual bool KillTimer(std::uintptr_t id) = 0;

    // Blocks the thread; timers do not fire meanwhile.
    virtual void Sleep(unsigned ms) = 0;

    // Modal box with one OK button, the exclamation icon and the application
    // name as caption, owned by this window. Timers keep firing while it is open.
    // `helpId` names the message (0: none); a window may show or ignore it.
    virtual int MessageBox(const CString& text, unsigned helpId) = 0;

    // Runs `dialog` modally, owned by and centred over this window; returns
    // its end code.
    virtual int DoModal(CDialogEx& dialog) = 0;

    // System menu of this window (its own copy). False when there is none.
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned commandId, const CString& text) = 0;

    // String resource; empty when missing.
    virtual CString LoadString(unsigned id) = 0;

    virtual void SetIcon(IconHandle icon, bool bigIcon) = 0;

    // Painting of the minimised window.
    virtual bool IsIconic() = 0;
    virtual int GetSystemMetricsIconWidth() = 0;
    virtual int GetSystemMetricsIconHeight() = 0;
    virtual void GetClientSize(int& width, int& height) = 0;
    // Begins painting; the context ends it when destroyed.
    virtual IPaintContext* BeginPaint() = 0;
    virtual void EndPaint(IPaintContext* context) = 0;

    // Hands the message being handled to the default processing.
    virtual void Default() = 0;

    // Ends the modal loop of this dialog with `result`.
    virtual void EndDialog(int result) = 0;
};

}  // namespace fw
