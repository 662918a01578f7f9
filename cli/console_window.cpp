/*
 * Keeps the state of a dialog's controls in plain fields and passes presses and timer ticks to the
 * dialog as window messages. The plain controls and the progress bar store a change first and then
 * report their id to the view; the combo boxes report nothing. Each reporting control refers to
 * the window's own view pointer, so a view set later reaches them all, and with a null one changes
 * are just stored. Attach must come before InitDialog, Click or RunUntilIdle, which use the dialog
 * pointer unchecked.
 */
#include "cli/console_window.h"

#include <algorithm>

#include "res/resource.h"

namespace cli {

namespace {

// Folds ASCII letters alone, whatever the locale; other bytes pass unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool LessNoCase(const CString& a, const CString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

// An empty prefix matches every text; the size check keeps the index inside the shorter one.
bool BeginsNoCase(const CString& text, const CString& prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

}  // namespace

void ConsoleControl::SetWindowText(const CString& text) {
    m_text = text;
    if (m_view) m_view->ControlChanged(m_id);
}

void ConsoleControl::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != fw::kShowHide;
    if (m_view) m_view->ControlChanged(m_id);
}

void ConsoleComboBox::SetWindowText(const CString& text) {
    // A list ignores the text. In an editable box the selected row stays as it was, unlike after
    // Type.
    if (m_editable) m_edit = text;
}

// An editable box shows its edit field; a list shows its selected row.
CString ConsoleComboBox::GetWindowText() const {
    if (m_editable) return m_edit;
    // With nothing selected the index is -1, which GetLBText turns into an empty string.
    return GetLBText(m_sel);
}

void ConsoleComboBox::ResetContent() {
    m_rows.clear();
    m_sel = -1;
    m_edit.clear();
}

int ConsoleComboBox::AddString(const CString& text) {
    auto at = m_rows.end();
    // The row goes before the first one that sorts after it, so names equal but for case keep
    // their order of arrival: "com2" added to COM1, COM3 gets index 1.
    if (m_sorted)
        at = std::find_if(m_rows.begin(), m_rows.end(),
                          [&](const CString& row) { return LessNoCase(text, row); });
    return static_cast<int>(m_rows.insert(at, text) - m_rows.begin());
}

CString ConsoleComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_rows[static_cast<std::size_t>(index)] : CString();
}

int ConsoleComboBox::SetTopIndex(int index) {
    return index >= 0 && index < GetCount() ? 0 : -1;
}

int ConsoleComboBox::SetCurSel(int index) {
    if (index < 0 || index >= GetCount()) {
        m_sel = -1;
        return -1;
    }
    m_sel = index;
    m_edit = m_rows[static_cast<std::size_t>(index)];
    return index;
}

int ConsoleComboBox::SelectString(int nStartAfter, const CString& text) {
    const int n = GetCount();
    for (int k = 1; k <= n; ++k) {
        // The search starts after the given row and wraps round to end on it: with 3 rows and a
        // start of 2 it tries 0, 1, 2. Adding n again keeps a negative start in range. An empty
        // box never reaches the division.
        const int i = ((nStartAfter + k) % n + n) % n;
        if (BeginsNoCase(m_rows[static_cast<std::size_t>(i)], text)) return SetCurSel(i);
    }
    return -1;
}

void ConsoleComboBox::Type(const CString& text) {
    m_edit = text;
    // Typed text counts as no selection, even when it equals a row.
    m_sel = -1;
}

void ConsoleProgress::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != fw::kShowHide;
    if (m_view) m_view->ControlChanged(m_id);
}

void ConsoleProgress::SetPos(int pos) {
    m_pos = pos;
    if (m_view) m_view->ControlChanged(m_id);
}

void ConsoleProgress::SetRange(int lower, int upper) {
    // The bar keeps 16-bit values.
    m_lower = static_cast<std::uint16_t>(lower);
    m_upper = static_cast<std::uint16_t>(upper);
    if (m_view) m_view->ControlChanged(m_id);
}

void ConsoleProgress::StepIt() {
    // Past the upper end the bar starts again from the lower one.
    m_pos += m_step;
    // Landing exactly on the upper end stays there; with 0 to 100 and a step of 10, 95 becomes 105
    // and then 5.
    if (m_pos > m_upper) m_pos = m_lower + (m_pos - m_upper);
    if (m_view) m_view->ControlChanged(m_id);
}

// The controls are built before m_view gets its null, so their constructors may bind the reference
// but must not read it.
ConsoleWindow::ConsoleWindow(TimerLoop& timers)
    : ok(IDOK, m_view, false, "OK"),
      exit(IDCANCEL, m_view, true, "Exit"),
      download(IDC_START_DOWNLOAD, m_view, true, "Start Download"),
      status(IDC_STATUS, m_view, true, "Static"),
      port(/*sorted=*/true, /*editable=*/true),
      commandSet(/*sorted=*/false, /*editable=*/false),
      progress(IDC_PROGRESS, m_view),
      m_timers(timers) {}

fw::IControl* ConsoleWindow::GetDlgItem(int id) {
    switch (id) {
        case IDOK:
            return &ok;
        case IDCANCEL:
            return &exit;
        case IDC_PORT:
            return &port;
        case IDC_COMMAND_SET:
            return &commandSet;
        case IDC_START_DOWNLOAD:
            return &download;
        case IDC_STATUS:
            return &status;
        case IDC_PROGRESS:
            return &progress;
        default:
            return nullptr;
    }
}

fw::IComboBoxControl* ConsoleWindow::GetComboBox(int id) {
    if (id == IDC_PORT) return &port;
    if (id == IDC_COMMAND_SET) return &commandSet;
    return nullptr;
}

fw::IProgressControl* ConsoleWindow::GetProgress(int id) {
    return id == IDC_PROGRESS ? &progress : nullptr;
}

bool ConsoleWindow::SetTimer(std::uintptr_t id, unsigned elapseMs) {
    m_timers.Set(id, elapseMs);
    return true;
}

bool ConsoleWindow::KillTimer(std::uintptr_t id) {
    return m_timers.Kill(id);
}

void ConsoleWindow::Sleep(unsigned ms) {
    m_timers.Sleep(ms);
}

int ConsoleWindow::MessageBox(const CString& text) {
    // Recorded before the view is told, so the message is kept even without a view.
    messages.push_back(text);
    if (m_view) m_view->ShowMessage(text);
    return fw::kIdOk;
}

// A console has no second window; the About box is never asked for.
int ConsoleWindow::DoModal(fw::CDialogEx&) {
    return fw::kIdCancel;
}

void ConsoleWindow::Attach(fw::CDialogEx* dialog) {
    m_dialog = dialog;
    dialog->AttachWindow(this);
}

bool ConsoleWindow::InitDialog() {
    return m_dialog->OnInitDialog();
}

void ConsoleWindow::Click(int id) {
    // The notification code sits above the low 16 bits and the control id within them, so an id
    // must fit in 16 bits.
    const std::uintptr_t wParam =
        (std::uintptr_t{fw::kBnClicked} << 16) | static_cast<unsigned>(id);
    m_dialog->OnWndMsg(fw::kMsgCommand, wParam, 0, nullptr);
}

void ConsoleWindow::RunUntilIdle(const std::function<void()>& onInterrupt) {
    for (;;) {
        const TimerLoop::Step step = m_timers.RunOnce(
            [this](std::uintptr_t id) { m_dialog->OnWndMsg(fw::kMsgTimer, id, 0, nullptr); });
        if (step == TimerLoop::Step::Idle) return;
        // An interrupt does not end the loop; it goes on until the timers are idle, so the handler
        // must get them stopped if the run is to end early.
        if (step == TimerLoop::Step::Interrupted && onInterrupt) onInterrupt();
    }
}

}  // namespace cli
