// The main window's side of the device link: filling the port list at
// start-up, one complete write cycle per buffer, and the port's lock that a
// download holds from its first write to its end.

#include "app/flashlyn_dlg.h"
#include "link/comm_proc.h"
#include "link/enum_interfaces.h"

bool CFlashlynDlg::FindInterfaces() {
    m_nPortCount = 0;
    {
        CEnumPoleDisplayInterfaces interfaces;
        interfaces.Enumerate();
        for (int i = interfaces.m_nCount - 1; i >= 0; --i) {
            if (m_nPortCount >= MAX_PORT_NAMES) break;
            m_strPortNames[m_nPortCount++] = interfaces.m_strNames[i];
        }
    }
    if (m_nPortCount < 1) return true;

    m_cboPort.ResetContent();
    for (int i = 0; i < m_nPortCount; ++i) m_cboPort.AddString(m_strPortNames[i]);
    m_cboPort.SetTopIndex(0);
    m_cboPort.SetCurSel(0);
    m_strPort = m_strPortNames[0];

    fw::CDataExchange dx(this, true);
    DoDataExchange(&dx);
    UpdateData(false);
    return false;
}

// A write that reports fewer bytes than asked is what a timed-out write looks
// like, so it counts as a failure: the display must never get half a line.
int CFlashlynDlg::TransferBuffer(const std::uint8_t* data, int length) {
    if (m_pCommProc == nullptr) return LINK_OPEN_FAILED;  // the program is ending
    switch (m_pCommProc->OpenPort(m_strPort, PORT_BAUD_RATE)) {
        case PORT_NOT_OPEN:
            return LINK_OPEN_FAILED;
        case PORT_CHANGED:
            return LINK_DEVICE_CHANGED;
        default:
            break;
    }

    fw::ICommApi& comm = fw::CommApi();
    const auto count = static_cast<std::uint32_t>(length < 0 ? 0 : length);
    const fw::WriteResult written = comm.Write(m_pCommProc->m_hComm, data, count);
    int rc = LINK_WRITE_FAILED;
    if (written.status == fw::WriteStatus::Pending)
        rc = LINK_OK;
    else if (written.status == fw::WriteStatus::Ok && written.bytesWritten == count)
        rc = LINK_OK;

    comm.EscapeCommFunction(m_pCommProc->m_hComm, fw::CommFunction::ClrDtr);
    comm.CloseHandle(m_pCommProc->m_hComm);
    m_pCommProc->m_hComm = fw::kInvalidPort;
    return rc;
}

int CFlashlynDlg::TakePortLock() {
    if (m_pCommProc != nullptr) m_pCommProc->BeginDownload();
    switch (fw::CommApi().LockPort(m_strPort)) {
        case fw::PortLock::Held:
            m_bPortLocked = true;
            m_strLockedPort = m_strPort;
            return LINK_OK;
        case fw::PortLock::NotHeld:
            // No lock can be made on this system: the download goes on as
            // it always did, with each write cycle exclusive.
            return LINK_OK;
        case fw::PortLock::InUse:
            break;
    }
    return LINK_OPEN_FAILED;
}

void CFlashlynDlg::ReleasePortLock() {
    if (m_pCommProc != nullptr) m_pCommProc->EndDownload();
    if (!m_bPortLocked) return;
    m_bPortLocked = false;
    fw::CommApi().UnlockPort(m_strLockedPort);
}
