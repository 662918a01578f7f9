#pragma once
// The lock on a port for a whole download, as UUCP programs (minicom and the
// like) and lockdev keep it: files "LCK.." and the device's name, and
// "LCK.MMM.mmm" of its device numbers, in a lock directory, holding the
// process id of their holder.

#include <map>
#include <vector>

#include "framework/comm.h"

namespace posix {

// The lock files' directory: FLASHLYN_LOCK_DIR when set and not empty (a
// relative one taken from the current directory, at the call), else
// /var/lock when it is a directory (on most systems a link to /run/lock),
// else /run/lock.
CString DefaultLockDirectory();
// The names of the lock files of the port at `devicePath`, links followed,
// so that /dev/vkpdx and the /dev/ttyACM0 it leads to share them:
// - under /dev, "LCK.." and the name below /dev with '/' as '_' (lockdev's
//   name: LCK..ttyUSB0, LCK..pts_0), also when the device is not there;
// - for a character device, "LCK." and its major and minor numbers in three
//   columns each (LCK.188.000), which no other device shares.
// A device outside /dev gets only the second, so its name cannot clash with
// one under /dev; a name outside /dev that is no device gets none.
std::vector<CString> LockFileNames(const CString& devicePath);
// The process id a lock file's first bytes (`length` of them, the whole
// file when fewer than were asked) hold: ASCII digits after optional blanks,
// ended by the end, a line feed or a blank and anything after it
// ("  12345 minicom root\n"); else, in a file of exactly 4 bytes, an int in
// binary (the older convention). 0 when they hold none.
long LockFilePid(const char* text, std::size_t length);

// The lock files this process holds in one directory. Locks are the
// process's: one device's lock is held once in the process, under whichever
// name, by whichever of these objects.
class PortLockFiles {
public:
    explicit PortLockFiles(CString directory);
    // Gives up the locks still held.
    ~PortLockFiles();
    PortLockFiles(const PortLockFiles&) = delete;
    PortLockFiles& operator=(const PortLockFiles&) = delete;

    // Lock files holding this process's id, each made atomically (written
    // under a temporary name, then linked); one whose process has ended is
    // taken over, and so is one of this process's id that this process does
    // not hold (left by an earlier process of that id). Locking a name again
    // is Held; another name of a device this process holds is InUse, with
    // this process as holder. InUse and NotHeld say why in `failure`, which
    // the caller has cleared.
    fw::PortLock Lock(const CString& name, fw::OpenFailure& failure);
    // Removes the lock files of `name` if Lock made them and they still hold
    // this process's id; nothing for any other name.
    void Unlock(const CString& name);
    // Whether a live process, this one included, holds a lock file of the
    // port `name`; nothing is made, removed or opened but the lock files.
    bool Taken(const CString& name) const;

    const CString& Directory() const { return m_directory; }

private:
    CString m_directory;
    std::map<CString, std::vector<CString>> m_held;  // port name as locked -> its lock files
};

}  // namespace posix
