#pragma once
// The lock on a port for a whole download, as UUCP programs (minicom and the
// like) keep it: a file "LCK.." and the device's name in a lock directory,
// holding the process id of its holder.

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

// The lock files this process holds in one directory.
class PortLockFiles {
public:
    explicit PortLockFiles(CString directory);
    // Gives up the locks still held.
    ~PortLockFiles();
    PortLockFiles(const PortLockFiles&) = delete;
    PortLockFiles& operator=(const PortLockFiles&) = delete;

    // A lock file holding this process's id, made atomically (written under
    // a temporary name, then linked); one whose process has ended is taken
    // over. Locks are the process's: a lock file of this process's id counts
    // as held already. InUse and NotHeld say why in `failure`, which the
    // caller has cleared.
    fw::PortLock Lock(const CString& name, fw::OpenFailure& failure);
    // Removes the lock file of `name` if Lock made it and it still holds
    // this process's id; nothing for any other name.
    void Unlock(const CString& name);

    const CString& Directory() const { return m_directory; }

private:
    CString m_directory;
    std::map<CString, CString> m_held;  // port name as locked -> its lock file
};

}  // namespace posix
