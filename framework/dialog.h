#pragma once
// Our small dialog framework: a dialog base with a message map, control
// objects attached by data exchange, and the data exchange helpers.

#include <cstdint>
#include <type_traits>
#include <variant>

#include "framework/app.h"
#include "framework/types.h"
#include "framework/window.h"

namespace fw {

class CDialogEx;

// A control object; attached to its control window by the first data exchange.
class CWnd {
public:
    bool IsAttached() const { return m_pControl != nullptr; }
    void Attach(IControl* control) { m_pControl = control; }
    void SetWindowText(const CString& text) { m_pControl->SetWindowText(text); }
    CString GetWindowText() const { return m_pControl->GetWindowText(); }
    void ShowWindow(int nCmdShow) { m_pControl->ShowWindow(nCmdShow); }
    bool IsWindowVisible() const { return m_pControl->IsWindowVisible(); }

protected:
    IControl* m_pControl = nullptr;
};

class CButton : public CWnd {};
class CStatic : public CWnd {};

class CComboBox : public CWnd {
public:
    void Attach(IComboBoxControl* control) {
        m_pCombo = control;
        CWnd::Attach(control);
    }
    void ResetContent() { m_pCombo->ResetContent(); }
    int AddString(const CString& text) { return m_pCombo->AddString(text); }
    int GetCount() const { return m_pCombo->GetCount(); }
    int SetTopIndex(int index) { return m_pCombo->SetTopIndex(index); }
    int SetCurSel(int index) { return m_pCombo->SetCurSel(index); }
    int GetCurSel() const { return m_pCombo->GetCurSel(); }
    int SelectString(int nStartAfter, const CString& text) {
        return m_pCombo->SelectString(nStartAfter, text);
    }

private:
    IComboBoxControl* m_pCombo = nullptr;
};

class CProgressCtrl : public CWnd {
public:
    void Attach(IProgressControl* control) {
        m_pBar = control;
        CWnd::Attach(control);
    }
    void SetPos(int pos) { m_pBar->SetPos(pos); }
    void SetRange(int lower, int upper) { m_pBar->SetRange(lower, upper); }
    void SetStep(int step) { m_pBar->SetStep(step); }
    void StepIt() { m_pBar->StepIt(); }

private:
    IProgressControl* m_pBar = nullptr;
};

// Direction and target of one data exchange.
class CDataExchange {
public:
    CDataExchange(CDialogEx* dialog, bool bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(dialog) {}
    bool m_bSaveAndValidate;  // true: controls into members
    CDialogEx* m_pDlgWnd;
};

// Saving: the combo box's text. Loading: selects the first row that begins
// with the text, without regard to case, or else puts the text into the edit field.
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
// Saving: the selected row, -1 if none. Loading: selects that row.
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
// Attach the control object on the first exchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);
void DDX_Control(CDataExchange* pDX, int nIDC, CComboBox& control);
void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& control);

// One entry of a message map: which message (and for commands, which control
// and notification) goes to which member function.
template <class T>
struct MessageMapEntry {
    using Plain = void (T::*)();
    using SysCommand = void (T::*)(unsigned nID, std::intptr_t lParam);
    using Timer = void (T::*)(std::uintptr_t nIDEvent);
    using Query = IconHandle (T::*)();
    using Handler = std::variant<Plain, SysCommand, Timer, Query>;

    unsigned message;
    int id;         // command entries: the control id
    unsigned code;  // command entries: the notification code
    Handler handler;
};

// Dispatches one message through `map`; false when no entry takes it.
template <class T, std::size_t N>
bool DispatchMessageMap(T* self, const MessageMapEntry<T> (&map)[N], unsigned message,
                        std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t* result) {
    for (const auto& entry : map) {
        if (entry.message != message) continue;
        if (message == kMsgCommand && (entry.id != static_cast<int>(wParam & 0xFFFF) ||
                                       entry.code != ((wParam >> 16) & 0xFFFF)))
            continue;
        std::intptr_t value = 0;
        std::visit(
            [&](auto handler) {
                using H = decltype(handler);
                if constexpr (std::is_same_v<H, typename MessageMapEntry<T>::Plain>)
                    (self->*handler)();
                else if constexpr (std::is_same_v<H, typename MessageMapEntry<T>::SysCommand>)
                    (self->*handler)(static_cast<unsigned>(wParam), lParam);
                else if constexpr (std::is_same_v<H, typename MessageMapEntry<T>::Timer>)
                    (self->*handler)(wParam);
                else
                    value = static_cast<std::intptr_t>((self->*handler)());
            },
            entry.handler);
        if (result) *result = value;
        return true;
    }
    return false;
}

// A dialog made from a template. The host creates the window, attaches it
// with AttachWindow, sends kMsgInitDialog to OnInitDialog and every later
// message to OnWndMsg.
class CDialogEx {
public:
    explicit CDialogEx(unsigned nIDTemplate) : m_nIDTemplate(nIDTemplate) {}
    virtual ~CDialogEx() = default;
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    unsigned GetTemplateId() const { return m_nIDTemplate; }
    void AttachWindow(IDialogWindow* window) { m_pWnd = window; }
    IDialogWindow* GetWindow() const { return m_pWnd; }

    // Runs the first data exchange, members into controls.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // The message map; false sends the message to the default processing,
    // which ends the dialog on kIdOk and kIdCancel commands.
    virtual bool OnWndMsg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                          std::intptr_t* result);

    bool UpdateData(bool bSaveAndValidate = true);
    void OnOK() { m_pWnd->EndDialog(kIdOk); }
    void OnCancel() { m_pWnd->EndDialog(kIdCancel); }

protected:
    IDialogWindow* m_pWnd = nullptr;

private:
    unsigned m_nIDTemplate;
};

// The framework's message box: MB_OK, owned by the application's main window.
// `nIDHelp` names the message for whoever handles it (0: none); the text is
// what the operator reads.
int AfxMessageBox(const CString& text, unsigned nIDHelp = 0);
// The window that owns message boxes; the host sets it for the main dialog.
// Returns the one it replaces.
IDialogWindow* SetMainWindow(IDialogWindow* window);

}  // namespace fw
