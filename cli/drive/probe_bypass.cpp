#include "cli/drive/probe_bypass.h"

#include "link/enum_interfaces.h"

namespace cli {

fw::PortHandle ProbeBypassCommApi::OpenExclusive(const CString& name) {
    if (m_bypass && name == kPoleDisplayInterfacePath) {
        ++m_standIns;
        return kStandIn;
    }
    return m_platform.OpenExclusive(name);
}

bool ProbeBypassCommApi::GetCommState(fw::PortHandle port, fw::CommState& state) {
    return IsStandIn(port) ? false : m_platform.GetCommState(port, state);
}

bool ProbeBypassCommApi::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    return IsStandIn(port) ? false : m_platform.SetCommState(port, state);
}

bool ProbeBypassCommApi::SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) {
    return IsStandIn(port) ? false : m_platform.SetCommTimeouts(port, timeouts);
}

bool ProbeBypassCommApi::EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) {
    return IsStandIn(port) ? false : m_platform.EscapeCommFunction(port, function);
}

fw::WriteResult ProbeBypassCommApi::Write(fw::PortHandle port, const std::uint8_t* data,
                                          std::uint32_t length) {
    if (IsStandIn(port)) return fw::WriteResult{};
    const fw::WriteResult result = m_platform.Write(port, data, length);
    if (result.status == fw::WriteStatus::Ok) m_written += result.bytesWritten;
    if (result.status == fw::WriteStatus::Pending) m_written += length;
    // As the link judges a write: pending, or every byte taken.
    if (result.status == fw::WriteStatus::Pending ||
        (result.status == fw::WriteStatus::Ok && result.bytesWritten == length))
        ++m_wholeWrites;
    return result;
}

bool ProbeBypassCommApi::CloseHandle(fw::PortHandle port) {
    if (IsStandIn(port)) {
        --m_standIns;
        return true;
    }
    return m_platform.CloseHandle(port);
}

std::uint64_t ProbeBypassCommApi::TakeWritten() {
    const std::uint64_t bytes = m_written;
    m_written = 0;
    return bytes;
}

void ProbeBypassCommApi::LockAhead(const CString& name) {
    DropLockAhead();
    if (m_platform.LockPort(name) == fw::PortLock::Held) m_lockedAhead = name;
}

void ProbeBypassCommApi::DropLockAhead() {
    if (!m_lockedAhead) return;
    m_platform.UnlockPort(*m_lockedAhead);
    m_lockedAhead.reset();
}

fw::PortLock ProbeBypassCommApi::LockPort(const CString& name) {
    if (m_lockedAhead && *m_lockedAhead == name) {
        m_lockedAhead.reset();
        return fw::PortLock::Held;
    }
    // A driver locks one port: a lock taken ahead under another name goes.
    DropLockAhead();
    const fw::PortLock lock = m_platform.LockPort(name);
    if (lock == fw::PortLock::NotHeld && onLockNotHeld)
        onLockNotHeld(name, m_platform.LastOpenFailure());
    return lock;
}

void ProbeBypassCommApi::UnlockPort(const CString& name) {
    m_platform.UnlockPort(name);
}

bool ProbeBypassCommApi::PortLockTaken(const CString& name) {
    // The stand-in answers the probe: nothing of the device is looked at.
    if (m_bypass && name == kPoleDisplayInterfacePath) return false;
    return m_platform.PortLockTaken(name);
}

fw::OpenFailure ProbeBypassCommApi::LastOpenFailure() const {
    return m_platform.LastOpenFailure();
}

// The stand-in is opened only by the start-up probe, which notes no device.
fw::DeviceIdentity ProbeBypassCommApi::NoteDevice(fw::PortHandle port) {
    if (IsStandIn(port)) return fw::DeviceIdentity();
    return m_platform.NoteDevice(port);
}

bool ProbeBypassCommApi::SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) {
    if (IsStandIn(port)) return !noted.known;
    return m_platform.SameDevice(port, noted);
}

void ProbeBypassCommApi::ForgetDevice(const fw::DeviceIdentity& noted) {
    m_platform.ForgetDevice(noted);
}

}  // namespace cli
