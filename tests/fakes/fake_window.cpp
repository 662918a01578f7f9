/*
 * Runs the main window in memory on the virtual clock. Control changes, timer calls, sleeps and
 * boxes become text lines in one log, so their order relative to each other can be checked;
 * painting, icons and the system menu are kept in separate fields. The overrides for timers,
 * sleeps and message boxes log first and then pass the call to MemoryWindow. Time moves forward
 * through Advance and RunUntilIdle, which run the timer loop and send each tick as a timer
 * message.
 */
#include "tests/fakes/fake_window.h"

#include <algorithm>

#include "app/main_window_controls.h"

namespace fake {

namespace {

class FakePaint : public fw::IPaintContext {
public:
    // The list is borrowed, not owned, and must outlive this context.
    explicit FakePaint(std::vector<std::string>* ops) : m_ops(ops) {}
    void EraseIconBackground() override { m_ops->push_back("erase"); }
    void DrawIcon(int x, int y, fw::IconHandle icon) override {
        m_ops->push_back("icon " + std::to_string(icon) + " at " + std::to_string(x) + "," +
                         std::to_string(y));
    }

private:
    std::vector<std::string>* m_ops;
};

std::string ControlName(int id) {
    switch (id) {
        case IDOK:
            return "ok";
        case IDCANCEL:
            return "exit";
        case IDC_PORT:
            return "port";
        case IDC_COMMAND_SET:
            return "commandSet";
        case IDC_START_DOWNLOAD:
            return "download";
        case IDC_STATUS:
            return "status";
        case IDC_PROGRESS:
            return "progress";
        default:
            return "control " + std::to_string(id);
    }
}

}  // namespace

// Counts whole lines that match exactly, not lines that contain the text.
std::size_t EventLog::Count(const std::string& e) const {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
}

// MemoryWindow is handed the loop and the control table, and the fields after it are looked up in
// it by id, so the bases have to come first.
FakeWindow::FakeWindow(VirtualClock* c)
    : VirtualTimers(c),
      MemoryWindow(loop, kMainWindowControls),
      clock(c),
      ok(Control(IDOK)),
      exit(Control(IDCANCEL)),
      status(Control(IDC_STATUS)),
      download(Control(IDC_START_DOWNLOAD)),
      port(ComboBox(IDC_PORT)),
      commandSet(ComboBox(IDC_COMMAND_SET)),
      progress(Progress(IDC_PROGRESS)) {
    // Hooked up only now, so changes made while the bases are being built don't reach the log. The
    // lambda keeps this, so the window must stay at its address.
    onChange = [this](const fw::ControlChange& change) { Record(change); };
    strings[IDS_ABOUTBOX] = "&About Flashlyn...";
}

// Builds one line from control, operation and values: selecting entry 2 in the port list gives
// "port: SETCURSEL 2".
void FakeWindow::Record(const fw::ControlChange& c) {
    const std::string name = ControlName(c.id) + ": ";
    switch (c.op) {
        case fw::ControlOp::Text:
            log.Add(name + "text " + c.text);
            break;
        case fw::ControlOp::Show:
            log.Add(name + (c.value != fw::kShowHide ? "show" : "hide"));
            break;
        case fw::ControlOp::ResetContent:
            log.Add(name + "RESETCONTENT");
            break;
        case fw::ControlOp::AddString:
            log.Add(name + "ADDSTRING " + c.text);
            break;
        case fw::ControlOp::SetTopIndex:
            log.Add(name + "SETTOPINDEX " + std::to_string(c.value));
            break;
        case fw::ControlOp::SetCurSel:
            log.Add(name + "SETCURSEL " + std::to_string(c.value));
            break;
        case fw::ControlOp::SetPos:
            log.Add(name + "SETPOS " + std::to_string(c.value));
            break;
        case fw::ControlOp::SetRange:
            log.Add(name + "SETRANGE " + std::to_string(c.value) + " " + std::to_string(c.value2));
            break;
        case fw::ControlOp::SetStep:
            log.Add(name + "SETSTEP " + std::to_string(c.value));
            break;
        case fw::ControlOp::StepIt:
            log.Add(name + "STEPIT");
            break;
    }
}

// Logged before the call, so the line is there even when the timer is refused.
bool FakeWindow::SetTimer(std::uintptr_t id, unsigned elapseMs) {
    log.Add("SetTimer " + std::to_string(id) + " " + std::to_string(elapseMs));
    return MemoryWindow::SetTimer(id, elapseMs);
}

bool FakeWindow::KillTimer(std::uintptr_t id) {
    log.Add("KillTimer " + std::to_string(id));
    return MemoryWindow::KillTimer(id);
}

void FakeWindow::Sleep(unsigned ms) {
    log.Add("Sleep " + std::to_string(ms));
    MemoryWindow::Sleep(ms);
}

int FakeWindow::MessageBox(const CString& text, unsigned helpId) {
    log.Add("MessageBox " + text);
    return MemoryWindow::MessageBox(text, helpId);
}

// The dialog isn't run: it's recorded and answered with OK at once, whereas FakeApp answers cancel
// by default.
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
    // An id without an entry in strings yields an empty string instead of failing.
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
    // The window owns the context, so the returned pointer is good only until EndPaint or the next
    // BeginPaint.
    m_paint = std::make_unique<FakePaint>(&paintOps);
    return m_paint.get();
}

void FakeWindow::EndPaint(fw::IPaintContext*) {
    paintOps.push_back("end");
    m_paint.reset();
}

std::vector<CString> FakeWindow::MessageTexts() const {
    std::vector<CString> texts;
    for (const fw::ShownMessage& shown : messages) texts.push_back(shown.text);
    return texts;
}

void FakeWindow::Attach(fw::CDialogEx* dialog) {
    MemoryWindow::Attach(dialog);
    // Code that reaches the window through the framework's main window, not through the dialog,
    // gets this fake too.
    fw::SetMainWindow(this);
}

// Runs the ticks due in the next ms milliseconds, including one due exactly at the end. From 0, a
// timer due at 100 and 200 ticks twice in Advance(250), and the clock then stops at 250.
void FakeWindow::Advance(std::uint64_t ms) {
    const std::uint64_t end = clock->now + ms;
    // The loop waits on the virtual clock, which moves it to each tick.
    while (loop.NextDueNs() <= end * kNsPerMs)
        loop.RunOnce([this](std::uintptr_t id) { Send(fw::kMsgTimer, id); });
    // A tick handler can itself use up time, and the clock must not go back. If a tick at 90 makes
    // a port write costing 30, Advance(100) from 0 ends at 120.
    clock->now = std::max(clock->now, end);
}

// Jumps from one due time to the next until no timer is left or the limit is reached; false means
// timers are still running. The limit is tested between jumps, so the last one can end beyond it:
// with a limit of 200 and the next tick at 500, the clock reaches 500.
bool FakeWindow::RunUntilIdle(std::uint64_t limitMs) {
    const std::uint64_t end = clock->now + limitMs;
    while (!loop.Idle() && clock->now < end) {
        const std::uint64_t dueMs = loop.NextDueNs() / kNsPerMs;
        // For a timer that is already overdue this is Advance(0), which delivers the tick without
        // adding time; the test also keeps the unsigned subtraction from wrapping.
        Advance(dueMs > clock->now ? dueMs - clock->now : 0);
    }
    return loop.Idle();
}

}  // namespace fake
