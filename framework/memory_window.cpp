/*
 * Runs a dialog against controls that are plain state in memory. The constructor builds the
 * controls from their specs and hands them a reference to onChange, so what the dialog changes
 * flows outward through that one hook. The other way, Send carries messages to the attached
 * dialog, and both Click and a due timer go through it. While the dialog handles a message, this
 * window is the main window. Attach must come before InitDialog or any message, because both call
 * through m_dialog, which is null until then.
 */
#include "framework/memory_window.h"

#include <algorithm>
#include <cstdlib>

#include "framework/text.h"

namespace fw {

namespace {

// The hook is held by reference and tested at each call, so an onChange assigned after the
// controls were built still takes effect, and an empty one is skipped.
void Report(const ControlHook& hook, ControlChange change) {
    if (hook) hook(change);
}

}  // namespace

void MemoryControl::SetWindowText(const CString& text) {
    // Stored before the report, so a hook that reads the control back sees the new text.
    m_text = text;
    Report(m_hook, {m_id, ControlOp::Text, text});
}

void MemoryControl::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != kShowHide;
    Report(m_hook, {m_id, ControlOp::Show, {}, nCmdShow});
}

// The edit field and the visibility of a combo box are nobody's view: only
// the list operations are reported.
void MemoryComboBox::SetWindowText(const CString& text) {
    if (m_editable) m_edit = text;
}

// An editable box shows its edit field; a list shows its selected row.
CString MemoryComboBox::GetWindowText() const {
    if (m_editable) return m_edit;
    // With no selection m_sel is -1, which GetLBText turns into an empty string.
    return GetLBText(m_sel);
}

void MemoryComboBox::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != kShowHide;
}

void MemoryComboBox::ResetContent() {
    m_rows.clear();
    m_sel = -1;
    m_edit.clear();
    Report(m_hook, {m_id, ControlOp::ResetContent, {}});
}

int MemoryComboBox::AddString(const CString& text) {
    // Reported before the insertion: a hook that looks at the rows here does not find the new one
    // yet.
    Report(m_hook, {m_id, ControlOp::AddString, text});
    // An unsorted box appends. A sorted one inserts before the first row that `text` precedes:
    // "COM2" added to "COM1", "COM3" gets index 1, and a row equal but for case goes after those
    // already there.
    auto at = m_rows.end();
    if (m_sorted)
        at = std::find_if(m_rows.begin(), m_rows.end(),
                          [&](const CString& row) { return LessNoCase(text, row); });
    return static_cast<int>(m_rows.insert(at, text) - m_rows.begin());
}

CString MemoryComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_rows[static_cast<std::size_t>(index)] : CString();
}

// No scroll position is kept; the index is only reported and checked against the rows, giving 0
// when it names one and -1 otherwise.
int MemoryComboBox::SetTopIndex(int index) {
    Report(m_hook, {m_id, ControlOp::SetTopIndex, {}, index});
    return index >= 0 && index < GetCount() ? 0 : -1;
}

int MemoryComboBox::SetCurSel(int index) {
    // The report carries the index as asked for, even one out of range, which then clears the
    // selection.
    Report(m_hook, {m_id, ControlOp::SetCurSel, {}, index});
    if (index < 0 || index >= GetCount()) {
        m_sel = -1;
        return -1;
    }
    Select(index);
    return index;
}

// The search wraps round from the end to the top.
int MemoryComboBox::SelectString(int nStartAfter, const CString& text) {
    const int n = GetCount();
    for (int k = 1; k <= n; ++k) {
        // The second modulo keeps the index from 0 to n-1 when nStartAfter is negative. With 3
        // rows, -1 tries rows 0, 1, 2, while 1 tries 2, 0, 1, so the starting row itself comes
        // last.
        const int i = ((nStartAfter + k) % n + n) % n;
        if (BeginsNoCase(m_rows[static_cast<std::size_t>(i)], text)) {
            Select(i);
            return i;
        }
    }
    // Without a match the earlier selection and edit text stay as they were.
    return -1;
}

void MemoryComboBox::Type(const CString& text) {
    m_edit = text;
    m_sel = -1;
}

// The caller must have checked `index`, as SetCurSel and SelectString do. Row and edit text change
// together, so an editable box shows the row selected.
void MemoryComboBox::Select(int index) {
    m_sel = index;
    m_edit = m_rows[static_cast<std::size_t>(index)];
}

void MemoryProgress::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != kShowHide;
    Report(m_hook, {m_id, ControlOp::Show, {}, nCmdShow});
}

void MemoryProgress::SetPos(int pos) {
    m_pos = pos;
    Report(m_hook, {m_id, ControlOp::SetPos, {}, pos});
}

void MemoryProgress::SetRange(int lower, int upper) {
    // The bar keeps 16-bit values.
    m_lower = static_cast<std::uint16_t>(lower);
    // An upper end of 70000 is kept as 4464 (70000 - 65536), while the hook still receives 70000.
    m_upper = static_cast<std::uint16_t>(upper);
    Report(m_hook, {m_id, ControlOp::SetRange, {}, lower, upper});
}

void MemoryProgress::SetStep(int step) {
    m_step = step;
    Report(m_hook, {m_id, ControlOp::SetStep, {}, step});
}

void MemoryProgress::StepIt() {
    // Past the upper end the bar starts again from the lower one.
    m_pos += m_step;
    // Only the overshoot is carried over: with range 0 to 100 and step 10, position 95 becomes 105
    // and then 5. Landing exactly on 100 stays there.
    if (m_pos > m_upper) m_pos = m_lower + (m_pos - m_upper);
    Report(m_hook, {m_id, ControlOp::StepIt, {}});
}

MemoryWindow::MemoryWindow(TimerLoop& timers, std::span<const ControlSpec> controls)
    : m_timers(timers) {
    for (const ControlSpec& spec : controls) {
        std::unique_ptr<IControl> control;
        switch (spec.kind) {
            case ControlKind::Plain:
                // The controls keep a reference to this window's onChange, which is why the window
                // cannot be copied.
                control = std::make_unique<MemoryControl>(spec.id, onChange, spec.text, spec.visible);
                break;
            case ControlKind::ComboBox:
                control =
                    std::make_unique<MemoryComboBox>(spec.id, onChange, spec.sorted, spec.editable);
                break;
            case ControlKind::Progress:
                control = std::make_unique<MemoryProgress>(spec.id, onChange, spec.visible);
                break;
        }
        m_controls.push_back({spec.id, std::move(control)});
    }
}

IControl* MemoryWindow::Find(int id) const {
    for (const Slot& slot : m_controls)
        if (slot.id == id) return slot.control.get();
    return nullptr;
}

IControl* MemoryWindow::GetDlgItem(int id) {
    return Find(id);
}

IComboBoxControl* MemoryWindow::GetComboBox(int id) {
    // An unknown id and a control of another kind both give nullptr here, whereas ComboBox(id)
    // aborts.
    return dynamic_cast<IComboBoxControl*>(Find(id));
}

IProgressControl* MemoryWindow::GetProgress(int id) {
    return dynamic_cast<IProgressControl*>(Find(id));
}

// A wrong id is a fault of the caller's code, found by the first test that runs it.
template <class T>
static T& Checked(IControl* control) {
    T* typed = dynamic_cast<T*>(control);
    if (typed == nullptr) std::abort();
    return *typed;
}

MemoryControl& MemoryWindow::Control(int id) {
    return Checked<MemoryControl>(Find(id));
}

MemoryComboBox& MemoryWindow::ComboBox(int id) {
    return Checked<MemoryComboBox>(Find(id));
}

MemoryProgress& MemoryWindow::Progress(int id) {
    return Checked<MemoryProgress>(Find(id));
}

bool MemoryWindow::SetTimer(std::uintptr_t id, unsigned elapseMs) {
    m_timers.Set(id, elapseMs);
    return true;
}

bool MemoryWindow::KillTimer(std::uintptr_t id) {
    return m_timers.Kill(id);
}

void MemoryWindow::Sleep(unsigned ms) {
    m_timers.Sleep(ms);
}

int MemoryWindow::MessageBox(const CString& text, unsigned helpId) {
    // A copy: a box opened from inside this one grows the list.
    const ShownMessage shown{text, helpId};
    // Recorded before onMessage runs, so the callback finds its own box in the list.
    messages.push_back(shown);
    if (onMessage) onMessage(shown);
    return kIdOk;
}

void MemoryWindow::Attach(CDialogEx* dialog) {
    m_dialog = dialog;
    dialog->AttachWindow(this);
}

// While a window handles a message, the message boxes its dialog opens are
// its own: with several windows on one thread each shows its own.
template <class F>
auto MemoryWindow::AsMainWindow(F&& f) {
    // The destructor puts the previous main window back even when f throws, and nested calls
    // unwind in order.
    struct Restore {
        IDialogWindow* previous;
        ~Restore() { SetMainWindow(previous); }
    } restore{SetMainWindow(this)};
    return f();
}

bool MemoryWindow::InitDialog() {
    return AsMainWindow([this] { return m_dialog->OnInitDialog(); });
}

std::intptr_t MemoryWindow::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    return AsMainWindow([&] {
        std::intptr_t result = 0;
        if (!m_dialog->OnWndMsg(message, wParam, lParam, &result)) Default();
        return result;
    });
}

void MemoryWindow::Click(int id) {
    // The notification code sits above the low 16 bits and the id within them, so an id over 65535
    // would spill into the code.
    Send(kMsgCommand, (std::uintptr_t{kBnClicked} << 16) | static_cast<unsigned>(id));
}

void MemoryWindow::RunTimers(const std::function<void()>& onInterrupt) {
    MemoryWindow* const self[] = {this};
    fw::RunTimers(self, onInterrupt);
}

void RunTimers(std::span<MemoryWindow* const> windows, const std::function<void()>& onInterrupt) {
    for (;;) {
        MemoryWindow* next = nullptr;
        std::uint64_t due = kNoDeadline;
        for (MemoryWindow* window : windows) {
            const std::uint64_t windowDue = window->Timers().NextDueNs();
            // Strictly less, so on a tie the earlier window in the span goes first: due times 500,
            // 300, 300 pick the second. If none is below kNoDeadline, `next` stays null and the
            // loop ends.
            if (windowDue < due) {
                due = windowDue;
                next = window;
            }
        }
        if (next == nullptr) return;
        if (next->Timers().Host().WaitUntil(due)) {
            if (onInterrupt) onInterrupt();
            // The earliest deadline is looked up afresh, since the callback may have set or killed
            // timers.
            continue;
        }
        // A wait may end early on some hosts; a timer never fires before its time.
        next->Timers().FireDue([next](std::uintptr_t id) { next->Send(kMsgTimer, id); });
    }
}

}  // namespace fw
