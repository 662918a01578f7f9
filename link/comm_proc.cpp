#include "link/comm_proc.h"

int CCommProc::OpenPort(const CString& portName, std::uint32_t baudRate) {
    fw::ICommApi& comm = fw::CommApi();
    m_hComm = comm.OpenExclusive(portName);
    if (m_hComm == fw::kInvalidPort) return PORT_NOT_OPEN;

    // Before the set-up and DTR touch it: a device that is not the one the
    // download began on gets nothing.
    if (m_bNoteNext) {
        m_bNoteNext = false;
        m_device = comm.NoteDevice(m_hComm);
    } else if (!comm.SameDevice(m_hComm, m_device)) {
        m_bDeviceChanged = true;
        comm.CloseHandle(m_hComm);
        m_hComm = fw::kInvalidPort;
        return PORT_CHANGED;
    }

    // Only serial ports (COM1 and the like) get the line set-up; the
    // display's own interface takes none. The test is on the name as typed.
    if (!portName.empty() && portName[0] == 'C') {
        fw::CommState dcb;
        if (!comm.GetCommState(m_hComm, dcb)) {
            comm.CloseHandle(m_hComm);
            m_hComm = fw::kInvalidPort;
            return PORT_NOT_OPEN;
        }
        dcb.BaudRate = baudRate;
        dcb.Flags &=
            ~(fw::kCommFlagOutxCtsFlow | fw::kCommFlagDtrControlMask | fw::kCommFlagRtsControlMask);
        dcb.ByteSize = 8;
        dcb.Parity = fw::kNoParity;
        dcb.StopBits = fw::kOneStopBit;
        if (!comm.SetCommState(m_hComm, dcb)) {
            comm.CloseHandle(m_hComm);
            m_hComm = fw::kInvalidPort;
            return PORT_NOT_OPEN;
        }
    }

    fw::CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = fw::kMaxDword;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 100;
    comm.SetCommTimeouts(m_hComm, timeouts);

    comm.EscapeCommFunction(m_hComm, fw::CommFunction::SetDtr);
    return PORT_OPEN;
}

void CCommProc::BeginDownload() {
    EndDownload();
    m_bNoteNext = true;
    m_bDeviceChanged = false;
}

void CCommProc::EndDownload() {
    if (m_device.known) fw::CommApi().ForgetDevice(m_device);
    m_device = fw::DeviceIdentity();
    m_bNoteNext = false;
}
