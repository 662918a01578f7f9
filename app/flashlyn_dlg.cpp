#include "app/flashlyn_dlg.h"

#include "app/about_dlg.h"
#include "app/messages.h"
#include "link/comm_proc.h"

using fw::MessageMapEntry;

namespace {

const MessageMapEntry<CFlashlynDlg> kMessageMap[] = {
    {fw::kMsgSysCommand, 0, 0, &CFlashlynDlg::OnSysCommand},
    {fw::kMsgPaint, 0, 0, &CFlashlynDlg::OnPaint},
    {fw::kMsgQueryDragIcon, 0, 0, &CFlashlynDlg::OnQueryDragIcon},
    {fw::kMsgCommand, IDCANCEL, fw::kBnClicked, &CFlashlynDlg::OnBnClickedExit},
    {fw::kMsgCommand, IDC_START_DOWNLOAD, fw::kBnClicked, &CFlashlynDlg::OnBnClickedStartDownload},
    {fw::kMsgTimer, 0, 0, &CFlashlynDlg::OnTimer},
};

}  // namespace

// The icon is loaded last, once every member has its initial value.
CFlashlynDlg::CFlashlynDlg() : CDialogEx(IDD_MAIN_DIALOG) {
    m_hIcon = fw::App().LoadIcon(IDR_MAINFRAME);
}

// The port link object belongs to the Exit handler, not to the destructor.
CFlashlynDlg::~CFlashlynDlg() = default;

bool CFlashlynDlg::OnWndMsg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::intptr_t* result) {
    if (fw::DispatchMessageMap(this, kMessageMap, message, wParam, lParam, result)) return true;
    return CDialogEx::OnWndMsg(message, wParam, lParam, result);
}

void CFlashlynDlg::DoDataExchange(fw::CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    fw::DDX_CBString(pDX, IDC_PORT, m_strPort);
    fw::DDX_CBIndex(pDX, IDC_COMMAND_SET, m_nCommandSet);
    fw::DDX_Control(pDX, IDC_PORT, m_cboPort);
    fw::DDX_Control(pDX, IDC_COMMAND_SET, m_cboCommandSet);
    fw::DDX_Control(pDX, IDC_START_DOWNLOAD, m_btnDownload);
    fw::DDX_Control(pDX, IDC_STATUS, m_stcStatus);
    fw::DDX_Control(pDX, IDC_PROGRESS, m_ctlProgress);
}

bool CFlashlynDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    if (m_pWnd->HasSystemMenu()) {
        const CString about = m_pWnd->LoadString(IDS_ABOUTBOX);
        if (!about.empty()) {
            m_pWnd->AppendSystemMenuSeparator();
            m_pWnd->AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
    }

    m_pWnd->SetIcon(m_hIcon, true);
    m_pWnd->SetIcon(m_hIcon, false);

    m_stcStatus.ShowWindow(fw::kShowHide);
    m_ctlProgress.ShowWindow(fw::kShowHide);

    if (FindInterfaces()) {
        ShowMessage(MSG_NO_INTERFACE);
        fw::App().ExitNow(0);
        return false;  // only a test double of ExitNow returns
    }
    if (!FindCommandSets()) {
        ShowMessage(MSG_NO_COMMAND_SET);
        fw::App().ExitNow(0);
        return false;
    }

    m_pCommProc = new CCommProc;
    return true;  // the dialog manager focuses the first tab stop: Exit
}

void CFlashlynDlg::OnSysCommand(unsigned nID, std::intptr_t) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        m_pWnd->DoModal(dlgAbout);
    } else {
        m_pWnd->Default();
    }
}

void CFlashlynDlg::OnPaint() {
    if (!m_pWnd->IsIconic()) {
        m_pWnd->Default();
        return;
    }
    fw::IPaintContext* dc = m_pWnd->BeginPaint();
    dc->EraseIconBackground();
    const int cxIcon = m_pWnd->GetSystemMetricsIconWidth();
    const int cyIcon = m_pWnd->GetSystemMetricsIconHeight();
    int width = 0;
    int height = 0;
    m_pWnd->GetClientSize(width, height);
    const int x = (width - cxIcon + 1) / 2;
    const int y = (height - cyIcon + 1) / 2;
    dc->DrawIcon(x, y, m_hIcon);
    m_pWnd->EndPaint(dc);
}

fw::IconHandle CFlashlynDlg::OnQueryDragIcon() {
    return m_hIcon;
}

// Ends the program at once, a download under way included: the device is
// left where the download stopped, and the port's lock is given up. Both
// timers end with it, so that no tick reaches the link after it is gone.
void CFlashlynDlg::OnBnClickedExit() {
    m_pWnd->KillTimer(TIMER_ERASE);
    m_pWnd->KillTimer(TIMER_SEND);
    m_bDownloading = false;
    ReleasePortLock();
    delete m_pCommProc;
    m_pCommProc = nullptr;
    OnCancel();
}
