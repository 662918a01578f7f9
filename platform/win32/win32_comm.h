#pragma once
// The communications port through the Win32 calls, and a named mutex per
// port as the lock of a download.

#include <cstdint>
#include <map>

#include "framework/comm.h"
#include "platform/win32/dcb_settings.h"
#include "platform/win32/port_lock.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

namespace win32 {

class Win32CommApi : public fw::ICommApi {
public:
    // Port names as `coding` says: UTF-8 ones reach CreateFileW and the
    // lock's mutex under the same UTF-16 name as the ANSI ones do.
    explicit Win32CommApi(NameCoding coding = NameCoding::Ansi)
        : m_coding(coding), m_locks(coding) {}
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

    // A named mutex per port (see PortMutexes).
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    bool PortLockTaken(const CString& name) override { return m_locks.Taken(name); }
    fw::OpenFailure LastOpenFailure() const override { return m_failure; }
    fw::DeviceIdentity NoteDevice(fw::PortHandle port) override;
    bool SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) override;
    void ForgetDevice(const fw::DeviceIdentity& noted) override;

private:
    // The DCB as last read for each open port, so that SetCommState writes
    // back every field the program does not change exactly as read.
    std::map<fw::PortHandle, DCB> m_dcbs;
    // The name each open port was opened by, for its devnode.
    std::map<fw::PortHandle, CString> m_names;
    NameCoding m_coding;
    PortMutexes m_locks;
    fw::OpenFailure m_failure;
};

// The name CreateFileA is given: COM10 and up only open through the device
// namespace, so every COMn name goes that way; other names stay as they are.
CString OpenName(const CString& name);

}  // namespace win32
