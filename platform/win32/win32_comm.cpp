#include "platform/win32/win32_comm.h"

#include "framework/text.h"
#include "platform/win32/dcb_settings.h"
#include "platform/win32/device_identity.h"
#include "platform/win32/system_text.h"

namespace win32 {

namespace {

HANDLE ToHandle(fw::PortHandle port) {
    return reinterpret_cast<HANDLE>(port);
}

bool IsComName(const CString& name) {
    // At least one digit must follow, so "COM" alone is not a port name, while "com3" is.
    if (name.size() < 4 || !fw::BeginsNoCase(name, "COM")) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

CString OpenName(const CString& name) {
    // COM3 becomes \\.\COM3; a name that already has the prefix does not begin with COM and passes
    // through unchanged.
    return IsComName(name) ? "\\\\.\\" + name : name;
}

Win32CommApi::~Win32CommApi() = default;

fw::PortHandle Win32CommApi::OpenExclusive(const CString& name) {
    const CString path = OpenName(name);
    m_failure = fw::OpenFailure();
    HANDLE handle = CreateFileNamed(m_coding, path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_failure.kind = fw::OpenFailure::Kind::System;
        m_failure.code = error;
        m_failure.text = SystemText(error);
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_BAD_NETPATH:
            case ERROR_DEV_NOT_EXIST:
                m_failure.cause = fw::OpenFailure::Cause::Missing;
                break;
            // A serial port that another program has open refuses with
            // "access denied"; one in use by the system says it is busy.
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_BUSY:
                m_failure.cause = fw::OpenFailure::Cause::Busy;
                break;
            default:
                break;
        }
        return fw::kInvalidPort;
    }
    const auto port = reinterpret_cast<fw::PortHandle>(handle);
    m_names[port] = name;
    return port;
}

bool Win32CommApi::GetCommState(fw::PortHandle port, fw::CommState& state) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(ToHandle(port), &dcb)) return false;
    m_dcbs[port] = dcb;
    state = CommStateFromDcb(dcb);
    return true;
}

bool Win32CommApi::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    auto it = m_dcbs.find(port);
    if (it == m_dcbs.end()) {
        // Not read through us yet: start from what the port holds now.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(ToHandle(port), &dcb)) return false;
        it = m_dcbs.emplace(port, dcb).first;
    }
    // Works on a copy, so that settings the driver refuses do not reach the cache.
    DCB dcb = it->second;
    CommStateToDcb(state, dcb);
    if (!::SetCommState(ToHandle(port), &dcb)) return false;
    it->second = dcb;
    return true;
}

bool Win32CommApi::SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(ToHandle(port), &t) != FALSE;
}

bool Win32CommApi::EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) {
    // Any function other than SetDtr clears DTR.
    const DWORD code = function == fw::CommFunction::SetDtr ? SETDTR : CLRDTR;
    return ::EscapeCommFunction(ToHandle(port), code) != FALSE;
}

fw::WriteResult Win32CommApi::Write(fw::PortHandle port, const std::uint8_t* data,
                                    std::uint32_t length) {
    fw::WriteResult result;
    DWORD written = 0;
    if (::WriteFile(ToHandle(port), data, length, &written, nullptr)) {
        result.status = fw::WriteStatus::Ok;
    } else {
        result.error = ::GetLastError();
        result.status =
            result.error == ERROR_IO_PENDING ? fw::WriteStatus::Pending : fw::WriteStatus::Error;
    }
    // Set on success and on failure alike, so the caller can compare it with the length it asked
    // for.
    result.bytesWritten = written;
    return result;
}

bool Win32CommApi::CloseHandle(fw::PortHandle port) {
    m_dcbs.erase(port);
    m_names.erase(port);
    return ::CloseHandle(ToHandle(port)) != FALSE;
}

fw::PortLock Win32CommApi::LockPort(const CString& name) {
    m_failure = fw::OpenFailure();
    return m_locks.Lock(name, m_failure);
}

void Win32CommApi::UnlockPort(const CString& name) {
    m_locks.Unlock(name);
}

// The identity is DeviceKeyOf's (see device_identity.h). The devnode of the
// port name is looked up once, at the first cycle; every later cycle reads
// that devnode again by its instance ID, which is quick, rather than looking
// through every device. No watch: the devnode's physical device object tells
// a device that went and came back.
fw::DeviceIdentity Win32CommApi::NoteDevice(fw::PortHandle port) {
    fw::DeviceIdentity identity;
    const auto name = m_names.find(port);
    const CString instanceId = name == m_names.end() ? CString() : PortInstanceId(name->second);
    identity.key = DeviceKeyOf(ToHandle(port), instanceId);
    identity.known = !identity.key.empty();
    return identity;
}

bool Win32CommApi::SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) {
    if (!noted.known) return true;
    const CString key = DeviceKeyOf(ToHandle(port), InstanceIdOfKey(noted.key));
    return !key.empty() && key == noted.key;
}

void Win32CommApi::ForgetDevice(const fw::DeviceIdentity&) {}

}  // namespace win32
