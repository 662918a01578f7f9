/*
 * Holds the dialog base's default button handling, the data exchange in both directions and the
 * message box. OnInitDialog goes through UpdateData to the virtual DoDataExchange, which does
 * nothing unless a derived dialog overrides it. The DDX helpers find controls through the dialog's
 * window, so that must be attached first; likewise SetMainWindow must come before AfxMessageBox,
 * which uses the pointer unchecked.
 */
#include "framework/dialog.h"

namespace fw {

namespace {
IDialogWindow* g_mainWindow = nullptr;
}

IDialogWindow* SetMainWindow(IDialogWindow* window) {
    IDialogWindow* old = g_mainWindow;
    g_mainWindow = window;
    return old;
}

int AfxMessageBox(const CString& text, unsigned nIDHelp) {
    return g_mainWindow->MessageBox(text, nIDHelp);
}

bool CDialogEx::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

bool CDialogEx::OnWndMsg(unsigned message, std::uintptr_t wParam, std::intptr_t,
                         std::intptr_t* result) {
    // The high 16 bits of wParam hold the notification code, the low 16 the control id.
    if (message != kMsgCommand || ((wParam >> 16) & 0xFFFF) != kBnClicked) return false;
    const int id = static_cast<int>(wParam & 0xFFFF);
    if (id == kIdOk)
        OnOK();
    else if (id == kIdCancel)
        OnCancel();
    else
        return false;
    if (result) *result = 0;
    return true;
}

bool CDialogEx::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return true;
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
    IComboBoxControl* combo = pDX->m_pDlgWnd->GetWindow()->GetComboBox(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = combo->GetWindowText();
    } else if (combo->SelectString(-1, value) < 0) {
        combo->SetWindowText(value);
    }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
    IComboBoxControl* combo = pDX->m_pDlgWnd->GetWindow()->GetComboBox(nIDC);
    if (pDX->m_bSaveAndValidate)
        index = combo->GetCurSel();
    else
        combo->SetCurSel(index);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    if (!control.IsAttached()) control.Attach(pDX->m_pDlgWnd->GetWindow()->GetDlgItem(nIDC));
}

// Combo boxes and progress bars need their own overloads: their Attach also sets the typed
// pointer, which the CWnd overload would leave null.
void DDX_Control(CDataExchange* pDX, int nIDC, CComboBox& control) {
    if (!control.IsAttached()) control.Attach(pDX->m_pDlgWnd->GetWindow()->GetComboBox(nIDC));
}

void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& control) {
    if (!control.IsAttached()) control.Attach(pDX->m_pDlgWnd->GetWindow()->GetProgress(nIDC));
}

}  // namespace fw
