#pragma once
// The communications port through POSIX calls: termios for the line,
// TIOCEXCL plus flock for exclusive use, poll for the write time-out, and a
// UUCP lock file per port for a whole download.

#include <cstdint>
#include <map>

#include "framework/comm.h"

namespace posix {

// The lock files' directory: FLASHLYN_LOCK_DIR when set and not empty, else
// /var/lock when it is a directory (on most systems a link to /run/lock), else
// /run/lock.
CString DefaultLockDirectory();
// The name of the lock file of the port at `devicePath`, in the UUCP way:
// "LCK.." and the device's file name, links followed, so that /dev/vkpdx
// and the /dev/ttyACM0 it leads to share one lock. Empty for a name that
// leads to no file name.
CString LockFileName(const CString& devicePath);

class PosixCommApi : public fw::ICommApi {
public:
    // Lock files go into `lockDirectory`.
    explicit PosixCommApi(CString lockDirectory = DefaultLockDirectory());
    // Closes the ports still open and gives up the locks still held.
    ~PosixCommApi() override;
    PosixCommApi(const PosixCommApi&) = delete;
    PosixCommApi& operator=(const PosixCommApi&) = delete;

    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override;
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override;
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override;
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override;
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override;
    bool CloseHandle(fw::PortHandle port) override;

    // A lock file in the lock directory holding this process's id, made
    // atomically (written under a temporary name, then linked); one whose
    // process has ended is taken over. Locks are the process's: a lock file
    // of this process's id counts as held already.
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    fw::OpenFailure LastOpenFailure() const override { return m_failure; }

    const CString& LockDirectory() const { return m_lockDirectory; }

private:
    struct Port {
        bool isTerminal = false;
        // Flag bits termios has no place for (DSR flow, DTR and RTS control
        // and the like) live here, so that what was set reads back.
        std::uint32_t flags = fw::kCommFlagBinary;
        fw::CommTimeouts timeouts;
    };
    Port* Find(fw::PortHandle port);
    fw::PortLock NoLock(int error, const CString& what);
    std::map<int, Port> m_ports;
    CString m_lockDirectory;
    std::map<CString, CString> m_locks;  // port name as locked -> its lock file
    fw::OpenFailure m_failure;
};

}  // namespace posix
