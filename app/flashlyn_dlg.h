#pragma once
// The main window: every piece of state the program has, and the handlers
// that work on it.

#include <cstdint>

#include "framework/dialog.h"
#include "res/resource.h"

class CCommProc;

// Window timers of the download.
constexpr std::uintptr_t TIMER_ERASE = 1;
constexpr std::uintptr_t TIMER_SEND = 2;

// Link result codes of one write to the device.
constexpr int LINK_OK = 0;
constexpr int LINK_OPEN_FAILED = 1;
constexpr int LINK_WRITE_FAILED = 2;
// The port opened on another device than the download's first write went
// to: nothing was written to it.
constexpr int LINK_DEVICE_CHANGED = 3;

// Table sizes.
constexpr int MAX_PORT_NAMES = 10;
constexpr int MAX_COMMAND_SETS = 200;
constexpr int MAX_FIRMWARE_LINES = 1200;

class CFlashlynDlg : public fw::CDialogEx {
public:
    CFlashlynDlg();
    ~CFlashlynDlg() override;

    bool OnWndMsg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                  std::intptr_t* result) override;

    // Start-up and main window.
    void DoDataExchange(fw::CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnSysCommand(unsigned nID, std::intptr_t lParam);
    void OnPaint();
    fw::IconHandle OnQueryDragIcon();
    void OnBnClickedExit();

    // Device link.
    bool FindInterfaces();  // true when NO interface was found
    int TransferBuffer(const std::uint8_t* data, int length);
    // The port's lock for a whole download: LINK_OK when it is held (or no
    // lock can be made here), LINK_OPEN_FAILED when another program holds it.
    // The download's device is the one its first write then finds.
    int TakePortLock();
    void ReleasePortLock();  // at every end of a download; nothing when none is held

    // Command-set catalogue and loader.
    bool FindCommandSets();  // true when at least one command set was listed
    bool LoadFirmwareFile(CString fileName);

    // Download sequencer.
    void OnBnClickedStartDownload();
    void OnTimer(std::uintptr_t nIDEvent);
    int SendUnlockText();
    int SendLine(CString line);
    // The dialog's idle look again at each end of a download; the caller
    // stops the timers and gives the port back, in its own order.
    void ShowDownloadEnded();
    bool ReportLinkError(int code);

    // The state record, in this order.
    fw::IconHandle m_hIcon = 0;
    CCommProc* m_pCommProc = nullptr;
    CString m_strPort;
    int m_nCommandSet = 0;
    fw::CComboBox m_cboPort;
    fw::CComboBox m_cboCommandSet;
    fw::CButton m_btnDownload;
    fw::CStatic m_stcStatus;
    fw::CProgressCtrl m_ctlProgress;
    int m_nPortCount = 0;
    CString m_strPortNames[MAX_PORT_NAMES];
    CString m_strDirectory;
    CString m_strCommandSetFiles[MAX_COMMAND_SETS];
    int m_nLineIndex = 0;
    int m_nLineCount = 0;
    CString m_strLines[MAX_FIRMWARE_LINES];
    int m_nEraseTicks = 0;
    bool m_bDownloading = false;

    // The names as the directory search found them, beside the upper-cased
    // m_strCommandSetFiles: a case-sensitive file system opens only these.
    CString m_strCommandSetDiskNames[MAX_COMMAND_SETS];

    // The port whose lock the download under way holds, as it was named
    // when taken: the port box may say something else by the end.
    bool m_bPortLocked = false;
    CString m_strLockedPort;

    // The unlock text the console program read from its file (18 bytes,
    // kept by the caller); none: the build's.
    const std::uint8_t* m_pUnlockText = nullptr;
};
