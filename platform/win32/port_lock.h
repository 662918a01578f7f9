#pragma once
// The lock on a port for a whole download: a named mutex per port, created
// and owned by the process that holds the lock. It exists exactly while a
// process holds a handle to it, so a program that ends, however, leaves no
// stale lock.

#include <map>

#include "framework/comm.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

namespace win32 {

// The name of the mutex that locks the port `name`: in the global namespace,
// since a port is the machine's, not a session's, and the same for every
// spelling of one port: "COM3", "com3" and "\\.\COM3" give
// "Global\Flashlyn-port-COM3".
CString PortLockName(const CString& name);

// The port mutexes this process holds.
class PortMutexes {
public:
    explicit PortMutexes(NameCoding coding = NameCoding::Ansi) : m_coding(coding) {}
    // Gives up the locks still held.
    ~PortMutexes();
    PortMutexes(const PortMutexes&) = delete;
    PortMutexes& operator=(const PortMutexes&) = delete;

    // The mutex PortLockName names, made here and owned: one that exists
    // already is another holder's. Locking a name again is Held; another
    // spelling of a port this object holds is InUse, with this process as
    // holder. InUse and NotHeld say why in `failure`, which the caller has
    // cleared.
    fw::PortLock Lock(const CString& name, fw::OpenFailure& failure);
    // Releases and closes the mutex of `name` if Lock made it; nothing for
    // any other name.
    void Unlock(const CString& name);
    // Whether a process, this one included, holds the mutex of the port
    // `name`; it is only opened to look, never made.
    bool Taken(const CString& name) const;

private:
    NameCoding m_coding;
    std::map<CString, HANDLE> m_held;  // port name as locked -> its mutex
};

}  // namespace win32
