#pragma once
// The communications port through the Win32 calls, and a named mutex per
// port as the lock of a download.

#include <cstdint>
#include <map>

#include "framework/comm.h"
#include "platform/win32/dcb_settings.h"
#include "platform/win32/win32.h"

namespace win32 {

class Win32CommApi : public fw::ICommApi {
public:
    Win32CommApi() = default;
    // Gives up the locks still held.
    ~Win32CommApi() override;
    Win32CommApi(const Win32CommApi&) = delete;
    Win32CommApi& operator=(const Win32CommApi&) = delete;

    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override;
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override;
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override;
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override;
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override;
    bool CloseHandle(fw::PortHandle port) override;

    // The mutex PortLockName names, created and owned by this process: it
    // exists exactly while a process holds a handle to it, so a program that
    // ends, however, leaves no stale lock.
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    fw::OpenFailure LastOpenFailure() const override { return m_failure; }

private:
    // The DCB as last read for each open port, so that SetCommState writes
    // back every field the program does not change exactly as read.
    std::map<fw::PortHandle, DCB> m_dcbs;
    std::map<CString, HANDLE> m_locks;  // port name as locked -> its mutex
    fw::OpenFailure m_failure;
};

// The name of the mutex that locks the port `name`: in the global namespace,
// since a port is the machine's, not a session's, and the same for every
// spelling of one port: "COM3", "com3" and "\\.\COM3" give
// "Global\Flashlyn-port-COM3".
CString PortLockName(const CString& name);

// The system's text for an error code, without its final period and line end.
CString SystemText(DWORD error);

// The name CreateFileA is given: COM10 and up only open through the device
// namespace, so every COMn name goes that way; other names stay as they are.
CString OpenName(const CString& name);

}  // namespace win32
