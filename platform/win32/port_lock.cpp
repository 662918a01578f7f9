/*
 * Reduces a port's spelling to one mutex name and takes the existence of that mutex as the lock.
 * Lock looks through m_held before it asks the system, and Unlock and the destructor empty that
 * map again. Taken asks the system alone, so it also sees the locks of this process.
 */
#include "platform/win32/port_lock.h"

#include "platform/win32/system_text.h"

namespace win32 {

CString PortLockName(const CString& name) {
    CString port = name;
    // Both prefixes are four characters long: "\\.\com3" becomes "com3" here and "COM3" below.
    if (port.rfind("\\\\.\\", 0) == 0 || port.rfind("\\\\?\\", 0) == 0) port.erase(0, 4);
    while (!port.empty() && port.back() == '\\') port.pop_back();
    for (char& c : port) {
        if (c == '\\') c = '/';  // a mutex name holds no backslash past its namespace
        // ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
        // unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return "Global\\Flashlyn-port-" + port;
}

PortMutexes::~PortMutexes() {
    while (!m_held.empty()) Unlock(m_held.begin()->first);
}

fw::PortLock PortMutexes::Lock(const CString& name, fw::OpenFailure& failure) {
    if (m_held.count(name)) return fw::PortLock::Held;
    const CString lockName = PortLockName(name);
    // The keys are spellings as given: with "COM3" held, "com3" gets past the count above but has
    // the same lock name. Found here, it can be reported with a holder.
    for (const auto& held : m_held)
        if (PortLockName(held.first) == lockName) {
            // Another spelling of a port this process downloads to.
            failure.kind = fw::OpenFailure::Kind::InUse;
            failure.holder = ::GetCurrentProcessId();
            failure.text = "lock " + lockName;
            return fw::PortLock::InUse;
        }
    ::SetLastError(ERROR_SUCCESS);
    HANDLE mutex = m_coding == NameCoding::Utf8
                       ? ::CreateMutexW(nullptr, TRUE, Wide(lockName).c_str())
                       : ::CreateMutexA(nullptr, TRUE, lockName.c_str());
    // A mutex that exists already still yields a valid handle, so only the error code tells a new
    // one from another holder's.
    const DWORD error = ::GetLastError();
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
        m_held[name] = mutex;
        return fw::PortLock::Held;
    }
    // Kept open, this handle would keep the mutex in existence after its real holder had ended.
    if (mutex != nullptr) ::CloseHandle(mutex);
    // There, made by another process: by one of another user when its
    // security keeps us from opening it.
    if (mutex != nullptr || error == ERROR_ACCESS_DENIED) {
        // The holder is not filled in: the mutex does not tell which process made it.
        failure.kind = fw::OpenFailure::Kind::InUse;
        failure.text = "lock " + lockName;
        return fw::PortLock::InUse;
    }
    failure.kind = fw::OpenFailure::Kind::NoLock;
    failure.code = error;
    failure.text = "cannot create the lock " + lockName + ": " + SystemText(error);
    return fw::PortLock::NotHeld;
}

bool PortMutexes::Taken(const CString& name) const {
    const CString lockName = PortLockName(name);
    HANDLE mutex = m_coding == NameCoding::Utf8
                       ? ::OpenMutexW(SYNCHRONIZE, FALSE, Wide(lockName).c_str())
                       : ::OpenMutexA(SYNCHRONIZE, FALSE, lockName.c_str());
    if (mutex != nullptr) {
        ::CloseHandle(mutex);
        return true;
    }
    // There, but of another user whose security keeps us from opening it.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
}

// ReleaseMutex succeeds only on the thread that owns the mutex, so call this on the thread that
// called Lock.
void PortMutexes::Unlock(const CString& name) {
    const auto it = m_held.find(name);
    if (it == m_held.end()) return;
    ::ReleaseMutex(it->second);
    ::CloseHandle(it->second);
    // From the destructor, `name` refers to the key inside this entry, so it must not be used
    // after the erase.
    m_held.erase(it);
}

}  // namespace win32
