#include "cli/drive/dialog_driver.h"

#include <algorithm>
#include <span>

#include "app/flashlyn_dlg.h"
#include "app/main_window_controls.h"
#include "app/messages.h"
#include "cli/base/exit_status.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cmdset/flash_image.h"
#include "link/comm_proc.h"
#include "framework/services.h"
#include "link/enum_interfaces.h"

namespace cli {

// The process services of a console: no icons, no restart registration, and
// an end at start-up that returns to the caller, which picks the status.
class DialogDriver::ConsoleApp : public fw::IApplication {
public:
    CString GetAppName() override { return kProgram; }
    fw::IconHandle LoadIcon(unsigned) override { return 0; }
    void InitCommonControls() override {}
    void RegisterRestart() override {}
    int DoModal(fw::CDialogEx&) override { return fw::kIdCancel; }
    void ExitNow(int) override { exitRequested = true; }
    bool exitRequested = false;
};

// While the dialog runs, the process services are this port's: several
// drivers share one thread, and a tick of one may come inside another's pause.
class DialogDriver::Scope {
public:
    explicit Scope(DialogDriver& d)
        : m_services(d.m_app.get(), &d.m_comm, &d.m_files, &d.m_window) {}

private:
    fw::ScopedServices m_services;
};

DialogDriver::DialogDriver(fw::ICommApi& comm, fw::IFileApi& files, fw::ITimerHost& host)
    : m_app(std::make_unique<ConsoleApp>()),
      m_comm(comm),
      m_files(files),
      m_timers(host),
      m_window(m_timers, kMainWindowControls) {
    m_window.onChange = [this](const fw::ControlChange& change) {
        if ((change.id == IDC_STATUS || change.id == IDC_PROGRESS) && onProgress)
            onProgress(Progress());
    };
    m_window.onMessage = [this](const fw::ShownMessage& shown) {
        if (onMessage) onMessage(PrintableMessage(shown.helpId, shown.text), shown.helpId);
    };
    m_comm.onLockNotHeld = [this](const CString& port, const fw::OpenFailure& why) {
        if (onLockNotHeld) onLockNotHeld(port, why);
    };
    // The dialog takes its icon from the application as it is made.
    Scope scope(*this);
    m_dlg = std::make_unique<CFlashlynDlg>();
    m_window.Attach(m_dlg.get());
}

DialogDriver::~DialogDriver() {
    Scope scope(*this);
    m_dlg.reset();
}

bool DialogDriver::StartUp(bool probeDevice) {
    Scope scope(*this);
    m_comm.SetBypass(!probeDevice);
    m_window.InitDialog();
    m_comm.SetBypass(false);
    return !m_app->exitRequested;
}

void DialogDriver::SetUnlockText(const std::uint8_t* text) {
    m_dlg->m_pUnlockText = text;
}

std::optional<int> DialogDriver::StatusShown() const {
    return StatusOfMessages(m_window.messages);
}

int DialogDriver::CommandSetCount() {
    return m_window.ComboBox(IDC_COMMAND_SET).GetCount();
}

CommandSetRow DialogDriver::CommandSet(int row) {
    const auto i = static_cast<std::size_t>(row);
    return {m_window.ComboBox(IDC_COMMAND_SET).GetLBText(row), m_dlg->m_strCommandSetFiles[i],
            m_dlg->m_strCommandSetDiskNames[i]};
}

CString DialogDriver::CommandSetPath(int row) const {
    return m_dlg->m_strDirectory + fw::kPathSeparator +
           m_dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(row)];
}

CString DialogDriver::Directory() const {
    return m_dlg->m_strDirectory;
}

std::optional<std::vector<CString>> DialogDriver::LoadCommandSet(
    int row, const std::vector<std::uint8_t>* bytes, bool* bytesRead) {
    Scope scope(*this);
    // Selected, as the press loads it: a name shared in all but case loads
    // the row's own file.
    m_window.ComboBox(IDC_COMMAND_SET).SetCurSel(row);
    m_dlg->UpdateData(true);
    if (bytes) m_files.Pin(CommandSetPath(row), *bytes);
    const bool loaded =
        m_dlg->LoadFirmwareFile(m_dlg->m_strCommandSetFiles[static_cast<std::size_t>(row)]);
    const bool pinUnused = m_files.Unpin();
    if (bytesRead) *bytesRead = bytes && !pinUnused;
    if (!loaded) return std::nullopt;
    return std::vector<CString>(m_dlg->m_strLines,
                                m_dlg->m_strLines + std::max(0, m_dlg->m_nLineCount));
}

bool DialogDriver::StartDownload(const CString& port, const CString& diskName,
                                 const std::vector<std::uint8_t>& bytes) {
    Scope scope(*this);
    m_port = port;
    int row = -1;
    for (int i = 0; i < CommandSetCount(); ++i)
        if (m_dlg->m_strCommandSetDiskNames[static_cast<std::size_t>(i)] == diskName) row = i;
    if (row < 0) return false;
    if (!port.empty()) m_window.ComboBox(IDC_PORT).Type(port);
    m_window.ComboBox(IDC_COMMAND_SET).SetCurSel(row);
    m_window.sleeper = sleeper;
    // The press loads the file: the bytes that were checked.
    m_files.Pin(CommandSetPath(row), bytes);
    m_pressed = true;
    m_writesAtPress = m_comm.WholeWrites();
    m_window.Click(IDC_START_DOWNLOAD);
    m_files.Unpin();
    NoteOpenFailure();
    return true;
}

bool DialogDriver::Busy() const {
    return m_dlg->m_bDownloading || !m_timers.Idle();
}

std::uint64_t DialogDriver::NextDueNs() const {
    return m_timers.NextDueNs();
}

void DialogDriver::FireDue() {
    Scope scope(*this);
    m_timers.FireDue([this](std::uintptr_t id) { m_window.Send(fw::kMsgTimer, id); });
    NoteOpenFailure();
}

void DialogDriver::Stop() {
    if (!m_dlg->m_bDownloading) return;
    Scope scope(*this);
    m_window.Click(IDC_START_DOWNLOAD);
}

void DialogDriver::Exit() {
    Scope scope(*this);
    m_window.Click(IDCANCEL);
    m_comm.DropLockAhead();
}

// Right after the message that said the port did not open: the port's own
// reason, before another port's open replaces it.
void DialogDriver::NoteOpenFailure() {
    if (m_openFailure || m_dlg->m_bDownloading) return;
    if (StatusShown() != kExitPortFailed) return;
    m_openFailure = m_comm.LastOpenFailure();
}

// The entry command is the press's first write.
bool DialogDriver::EntrySent() const {
    return m_pressed && m_comm.WholeWrites() > m_writesAtPress;
}

DownloadOutcome DialogDriver::TakeOutcome() {
    DownloadOutcome o;
    o.status = StatusShown();
    for (auto it = m_window.messages.rbegin(); it != m_window.messages.rend(); ++it)
        if (OutcomeOfMessage(it->helpId)) {
            o.messageId = it->helpId;
            o.message = PrintableMessage(it->helpId, it->text);
            std::replace(o.message.begin(), o.message.end(), '\n', ' ');
            break;
        }
    // Before a press the port box holds what the start-up found, not this
    // download's port.
    if (m_pressed && !m_dlg->m_strPort.empty())
        o.port = m_dlg->m_strPort;
    else
        o.port = m_port.empty() ? CString(kPoleDisplayInterfacePath) : m_port;
    o.entrySent = EntrySent();
    o.deviceChanged = m_dlg->m_pCommProc != nullptr && m_dlg->m_pCommProc->DeviceChanged();
    o.linesSent = m_dlg->m_nLineIndex;
    o.lineCount = m_dlg->m_nLineCount;
    o.bytesWritten = m_comm.TakeWritten();
    if (o.status == kExitCompleted)
        o.imageCrc32 =
            FlashImageOf(std::span<const CString>(
                             m_dlg->m_strLines, static_cast<std::size_t>(std::max(0, o.lineCount))))
                .crc32;
    o.openFailure = m_openFailure;
    return o;
}

DialogProgress DialogDriver::Progress() {
    fw::MemoryWindow& window = m_window;
    DialogProgress p;
    p.status = window.Control(IDC_STATUS).GetWindowText();
    p.statusShown = window.Control(IDC_STATUS).IsWindowVisible();
    p.downloading = m_dlg->m_bDownloading;
    p.eraseTicksLeft = m_dlg->m_nEraseTicks;
    p.linesSent = m_dlg->m_nLineIndex;
    p.lineCount = m_dlg->m_nLineCount;
    const fw::MemoryProgress& bar = window.Progress(IDC_PROGRESS);
    p.barPos = bar.Pos();
    p.barLower = bar.Lower();
    p.barUpper = bar.Upper();
    return p;
}

}  // namespace cli
