#pragma once
// The communications port through POSIX calls: termios for the line,
// TIOCEXCL plus flock for exclusive use, poll for the write time-out, and a
// UUCP lock file per port for a whole download.

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "framework/comm.h"
#include "platform/posix/port_lock.h"

namespace posix {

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

    // A lock file in the lock directory (see PortLockFiles).
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    bool PortLockTaken(const CString& name) override { return m_locks.Taken(name); }
    fw::OpenFailure LastOpenFailure() const override { return m_failure; }

    // The device's DeviceKey, and an inotify watch on the node that was
    // opened, which tells that it was removed even when one made again in
    // its place gets the same key.
    fw::DeviceIdentity NoteDevice(fw::PortHandle port) override;
    bool SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) override;
    void ForgetDevice(const fw::DeviceIdentity& noted) override;

    const CString& LockDirectory() const { return m_locks.Directory(); }

private:
    struct Port {
        // The terminal's settings as last read, while nothing has changed
        // them since (only this program changes a port it holds
        // exclusively): a get or set reads them no second time.
        termios settings{};
        bool settingsRead = false;
        // Flag bits termios has no place for (DSR flow, DTR and RTS control
        // and the like) live here, so that what was set reads back.
        std::uint32_t flags = fw::kCommFlagBinary;
        fw::CommTimeouts timeouts;
    };
    Port* Find(fw::PortHandle port);
    // Asked once and kept, for each open of a port: the program's own
    // terminals, and the class of each device number (a number's driver
    // stays its class).
    const std::vector<dev_t>& StandardTerminals();
    const char* NotATerminalClassOf(dev_t device);
    std::map<int, Port> m_ports;
    std::optional<std::vector<dev_t>> m_standardTerminals;
    std::map<dev_t, const char*> m_classes;
    // Reads the word of the watched nodes that came, into m_watches.
    void TakeNodeEvents();
    PortLockFiles m_locks;
    fw::OpenFailure m_failure;
    int m_watchFd = -1;                // inotify, made with the first watch
    std::map<int, bool> m_watches;     // the watches of noted devices -> their node is gone
};

}  // namespace posix
