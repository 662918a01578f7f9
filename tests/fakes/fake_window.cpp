#include "tests/fakes/fake_window.h"

#include <algorithm>
#include <cctype>

#include "res/resource.h"

namespace fake {

namespace {

std::string Lower(const CString& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class FakePaint : public fw::IPaintContext {
public:
    explicit FakePaint(std::vector<std::string>* ops) : m_ops(ops) {}
    void EraseIconBackground() override { m_ops->push_back("erase"); }
    void DrawIcon(int x, int y, fw::IconHandle icon) override {
        m_ops->push_back("icon " + std::to_string(icon) + " at " + std::to_string(x) + "," +
                         std::to_string(y));
    }

private:
    std::vector<std::string>* m_ops;
};

}  // namespace

std::size_t EventLog::Count(const std::string& e) const {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
}

void FakeControl::SetWindowText(const CString& text) {
    m_text = text;
    m_log->Add(m_name + ": text " + text);
}

void FakeControl::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != fw::kShowHide;
    m_log->Add(m_name + (m_visible ? ": show" : ": hide"));
}

void FakeComboBox::SetWindowText(const CString& text) {
    if (m_editable) m_edit = text;
}

// An editable box shows its edit field; a list shows its selected row.
CString FakeComboBox::GetWindowText() const {
    if (m_editable) return m_edit;
    return m_sel >= 0 && m_sel < GetCount() ? m_rows[static_cast<std::size_t>(m_sel)] : CString();
}

void FakeComboBox::ResetContent() {
    m_rows.clear();
    m_sel = -1;
    m_edit.clear();
    m_log->Add(m_name + ": RESETCONTENT");
}

int FakeComboBox::AddString(const CString& text) {
    m_log->Add(m_name + ": ADDSTRING " + text);
    auto at = m_rows.end();
    if (m_sorted)
        at = std::find_if(m_rows.begin(), m_rows.end(),
                          [&](const CString& row) { return Lower(text) < Lower(row); });
    return static_cast<int>(m_rows.insert(at, text) - m_rows.begin());
}

CString FakeComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_rows[static_cast<std::size_t>(index)] : CString();
}

int FakeComboBox::SetTopIndex(int index) {
    m_log->Add(m_name + ": SETTOPINDEX " + std::to_string(index));
    return index >= 0 && index < GetCount() ? 0 : -1;
}

int FakeComboBox::SetCurSel(int index) {
    m_log->Add(m_name + ": SETCURSEL " + std::to_string(index));
    if (index < 0 || index >= GetCount()) {
        m_sel = -1;
        return -1;
    }
    m_sel = index;
    m_edit = m_rows[static_cast<std::size_t>(index)];
    return index;
}

int FakeComboBox::SelectString(int nStartAfter, const CString& text) {
    const int n = GetCount();
    for (int k = 1; k <= n; ++k) {
        const int i = (nStartAfter + k) % n;
        if (i < 0) continue;
        if (Lower(m_rows[static_cast<std::size_t>(i)]).rfind(Lower(text), 0) == 0) {
            m_sel = i;
            m_edit = m_rows[static_cast<std::size_t>(i)];
            return i;
        }
    }
    return -1;
}

void FakeProgress::ShowWindow(int nCmdShow) {
    m_visible = nCmdShow != fw::kShowHide;
    m_log->Add(m_name + (m_visible ? ": show" : ": hide"));
}

void FakeProgress::SetPos(int p) {
    pos = p;
    m_log->Add(m_name + ": SETPOS " + std::to_string(p));
}

void FakeProgress::SetRange(int lo, int hi) {
    lower = lo;
    upper = hi;
    m_log->Add(m_name + ": SETRANGE " + std::to_string(lo) + " " + std::to_string(hi));
}

void FakeProgress::SetStep(int s) {
    step = s;
    m_log->Add(m_name + ": SETSTEP " + std::to_string(s));
}

void FakeProgress::StepIt() {
    // Like the real bar: past the upper end it starts again from the lower.
    pos += step;
    if (pos > upper) pos = lower + (pos - upper);
    m_log->Add(m_name + ": STEPIT");
}

FakeWindow::FakeWindow(VirtualClock* c)
    : clock(c),
      ok("ok", &log, false),
      exit("exit", &log),
      status("status", &log),
      download("download", &log),
      port("port", &log, /*sorted=*/true, /*editable=*/true),
      commandSet("commandSet", &log, /*sorted=*/false, /*editable=*/false),
      progress("progress", &log) {
    download.SetWindowText("Start Download");
    status.SetWindowText("Static");
    exit.SetWindowText("Exit");
    log.Clear();
    strings[IDS_ABOUTBOX] = "&About Flashlyn...";
}

fw::IControl* FakeWindow::GetDlgItem(int id) {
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

fw::IComboBoxControl* FakeWindow::GetComboBox(int id) {
    if (id == IDC_PORT) return &port;
    if (id == IDC_COMMAND_SET) return &commandSet;
    return nullptr;
}

fw::IProgressControl* FakeWindow::GetProgress(int id) {
    return id == IDC_PROGRESS ? &progress : nullptr;
}

bool FakeWindow::SetTimer(std::uintptr_t id, unsigned elapseMs) {
    m_timers[id] = Timer{elapseMs, clock->now + elapseMs, m_timerOrder++};
    log.Add("SetTimer " + std::to_string(id) + " " + std::to_string(elapseMs));
    return true;
}

bool FakeWindow::KillTimer(std::uintptr_t id) {
    log.Add("KillTimer " + std::to_string(id));
    return m_timers.erase(id) != 0;
}

unsigned FakeWindow::TimerInterval(std::uintptr_t id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second.interval;
}

void FakeWindow::Sleep(unsigned ms) {
    log.Add("Sleep " + std::to_string(ms));
    sleptMs += ms;
    clock->now += ms;
}

int FakeWindow::MessageBox(const CString& text) {
    log.Add("MessageBox " + text);
    messageBoxes.push_back(text);
    if (onMessageBox) onMessageBox(text);
    return fw::kIdOk;
}

int FakeWindow::DoModal(fw::CDialogEx& dialog) {
    modalTemplates.push_back(dialog.GetTemplateId());
    log.Add("DoModal " + std::to_string(dialog.GetTemplateId()));
    return fw::kIdOk;
}

void FakeWindow::AppendSystemMenuItem(unsigned commandId, const CString& text) {
    systemMenu.push_back(std::to_string(commandId) + " " + text);
}

CString FakeWindow::LoadString(unsigned id) {
    auto it = strings.find(id);
    return it == strings.end() ? CString() : it->second;
}

void FakeWindow::SetIcon(fw::IconHandle icon, bool big) {
    (big ? bigIcon : smallIcon) = icon;
}

void FakeWindow::GetClientSize(int& width, int& height) {
    width = clientWidth;
    height = clientHeight;
}

fw::IPaintContext* FakeWindow::BeginPaint() {
    paintOps.push_back("begin");
    m_paint = std::make_unique<FakePaint>(&paintOps);
    return m_paint.get();
}

void FakeWindow::EndPaint(fw::IPaintContext*) {
    paintOps.push_back("end");
    m_paint.reset();
}

void FakeWindow::Attach(fw::CDialogEx* dialog) {
    m_dialog = dialog;
    dialog->AttachWindow(this);
    fw::SetMainWindow(this);
}

std::intptr_t FakeWindow::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::intptr_t result = 0;
    if (!m_dialog->OnWndMsg(message, wParam, lParam, &result)) ++defaultCalls;
    return result;
}

void FakeWindow::Click(int id) {
    Send(fw::kMsgCommand, static_cast<std::uintptr_t>(id) | (fw::kBnClicked << 16));
}

void FakeWindow::Advance(std::uint64_t ms) {
    const std::uint64_t end = clock->now + ms;
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (next == m_timers.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == m_timers.end() || next->second.due > end) break;
        const std::uintptr_t id = next->first;
        clock->now = std::max(clock->now, next->second.due);
        // A periodic timer: the next tick one interval on, unless re-armed.
        next->second.due = clock->now + next->second.interval;
        Send(fw::kMsgTimer, id);
    }
    clock->now = std::max(clock->now, end);
}

bool FakeWindow::RunUntilIdle(std::uint64_t limitMs) {
    const std::uint64_t end = clock->now + limitMs;
    while (!m_timers.empty() && clock->now < end) {
        std::uint64_t due = UINT64_MAX;
        for (const auto& t : m_timers) due = std::min(due, t.second.due);
        Advance(due > clock->now ? due - clock->now : 0);
    }
    return m_timers.empty();
}

}  // namespace fake
