// The download: entry command, unlock text, erase wait, then the firmware
// lines paced by a window timer. Nothing is read back from the device; the
// sequence is paced by time alone.

#include <cstring>

#include "app/flashlyn_dlg.h"
#include "app/messages.h"
#include "app/protocol.h"

namespace {

const char kCaptionStop[] = "Stop";
const char kCaptionStart[] = "Start downloading";
const char kStatusErasing[] = "Erasing flash ROM ...";

}  // namespace

void CFlashlynDlg::OnBnClickedStartDownload() {
    // With no row selected there is no file to load, and the press does
    // nothing. The check comes before the data exchange, so that a download
    // under way keeps the index its status text will name.
    const int selected = m_cboCommandSet.GetCurSel();
    if (selected < 0 || selected >= MAX_COMMAND_SETS || selected >= m_cboCommandSet.GetCount())
        return;
    UpdateData(true);

    // The load comes first, so a press that stops also loads the selection.
    // A press during a download stops it whatever the load says: its message
    // shows first, then the download ends.
    const bool loaded = LoadFirmwareFile(m_strCommandSetFiles[m_nCommandSet]);

    if (m_bDownloading) {
        ShowDownloadEnded();
        m_pWnd->KillTimer(TIMER_ERASE);
        m_pWnd->KillTimer(TIMER_SEND);
        ReleasePortLock();
        ShowMessage(MSG_STOPPED);
    } else {
        if (!loaded) return;
        // The port is this download's from the entry command to its end.
        int rc = TakePortLock();
        if (rc == LINK_OK) rc = TransferBuffer(kEntryCommand, sizeof kEntryCommand);
        if (rc != LINK_OK) {
            ReleasePortLock();
            ReportLinkError(rc);
            return;
        }
        m_pWnd->Sleep(kEntryPauseMs);
        rc = SendUnlockText();
        if (rc != LINK_OK) {
            ReleasePortLock();
            ReportLinkError(rc);
            return;
        }

        m_stcStatus.SetWindowText(kStatusErasing);
        m_stcStatus.ShowWindow(fw::kShowNormal);
        m_ctlProgress.ShowWindow(fw::kShowNormal);
        m_nEraseTicks = kEraseTicks;
        m_ctlProgress.SetPos(0);
        m_ctlProgress.SetRange(0, kEraseTicks);
        m_ctlProgress.SetStep(1);
        m_ctlProgress.StepIt();
        m_bDownloading = true;
        m_btnDownload.SetWindowText(kCaptionStop);
        m_pWnd->SetTimer(TIMER_ERASE, kEraseTickMs);
    }
    UpdateData(false);
}

void CFlashlynDlg::OnTimer(std::uintptr_t nIDEvent) {
    // After Exit a nested message loop (a message box, the About box) may
    // still deliver a tick that was due: the download is over, and the link
    // object gone. The tick still goes on to the default handling.
    if (m_pCommProc == nullptr && (nIDEvent == TIMER_ERASE || nIDEvent == TIMER_SEND)) {
        m_pWnd->KillTimer(nIDEvent);
        m_pWnd->Default();
        return;
    }
    if (nIDEvent == TIMER_ERASE) {
        if (--m_nEraseTicks != 0) {
            m_ctlProgress.StepIt();
        } else {
            m_pWnd->KillTimer(TIMER_ERASE);
            m_stcStatus.SetWindowText("Downloading firmware <" +
                                      m_strCommandSetFiles[m_nCommandSet] + "> ......");
            m_ctlProgress.SetPos(0);
            m_ctlProgress.SetRange(0, m_nLineCount);
            m_ctlProgress.SetStep(1);
            m_ctlProgress.StepIt();
            m_nLineIndex = 0;
            m_pWnd->SetTimer(TIMER_SEND, kFirstLineDelayMs);
        }
    } else if (nIDEvent == TIMER_SEND) {
        int rc = LINK_OK;
        if (m_nLineIndex < m_nLineCount) {
            const CString& line = m_strLines[m_nLineIndex++];
            if (!line.empty()) {
                rc = SendLine(line);
                if (rc == LINK_OK) m_ctlProgress.StepIt();
            }
        }
        // A failed write ends the download as the last line does, with its
        // error in place of the completion.
        if (rc != LINK_OK || m_nLineIndex >= m_nLineCount) {
            m_pWnd->KillTimer(TIMER_SEND);
            ShowDownloadEnded();
            ReleasePortLock();
            if (rc != LINK_OK)
                ReportLinkError(rc);
            else
                ShowMessage(MSG_COMPLETED);
        }
    }
    m_pWnd->Default();
}

void CFlashlynDlg::ShowDownloadEnded() {
    m_bDownloading = false;
    m_btnDownload.SetWindowText(kCaptionStart);
    m_stcStatus.ShowWindow(fw::kShowHide);
    m_ctlProgress.ShowWindow(fw::kShowHide);
}

int CFlashlynDlg::SendUnlockText() {
    std::uint8_t buffer[sizeof kUnlockText];
    std::memcpy(buffer, m_pUnlockText ? m_pUnlockText : kUnlockText, sizeof buffer);
    return TransferBuffer(buffer, sizeof buffer);
}

int CFlashlynDlg::SendLine(CString line) {
    std::uint8_t buffer[kMaxWrite];
    int used = 0;
    for (const char ch : line) {
        buffer[used++] = static_cast<std::uint8_t>(ch);
        if (used == kMaxWrite) {
            const int rc = TransferBuffer(buffer, used);
            if (rc != LINK_OK) return rc;
            used = 0;
        }
    }
    if (used > 0) {
        const int rc = TransferBuffer(buffer, used);
        if (rc != LINK_OK) return rc;
    }
    // The send tick has already moved m_nLineIndex past this line, so it is
    // the line's position counted from 1. Re-arming restarts the interval, so
    // the pause counts from the end of the line's last write.
    const bool blockEnd = m_nLineIndex % kLinesPerBlock == 0;
    m_pWnd->SetTimer(TIMER_SEND, blockEnd ? kBlockPauseMs : kLinePauseMs);
    return LINK_OK;
}

bool CFlashlynDlg::ReportLinkError(int code) {
    // Another device in the port's place is a port that did not open as the
    // download's.
    if (code == LINK_OPEN_FAILED || code == LINK_DEVICE_CHANGED) {
        ShowMessage(MSG_OPEN_FAILED);
        return true;
    }
    if (code == LINK_WRITE_FAILED) {
        ShowMessage(MSG_WRITE_FAILED);
        return true;
    }
    return false;
}
