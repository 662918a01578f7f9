/*
 * Simulates a serial port in memory and logs what its caller does with it. An open hands out a
 * number that the later calls check against the set of open handles; calls that succeed, and
 * refused opens, append an event stamped from the shared virtual clock. Failures are steered
 * through fields read at the time of the call. Port locks go to a log of their own, whose entries
 * store the event count, so the two logs can be put in one order.
 */
#include "tests/fakes/fake_comm.h"

namespace fake {

void FakeComm::Add(CommEvent e) {
    e.time = m_clock->now;
    events.push_back(std::move(e));
}

fw::PortHandle FakeComm::OpenExclusive(const CString& name) {
    // Runs before any state is read, so the hook can still change the outcome of this very open.
    if (beforeOpen) beforeOpen(name);
    // Refused attempts count too: with failOpenAt at 2, the second call fails whatever became of
    // the first.
    ++opens;
    lastFailure = fw::OpenFailure();
    // Exclusive: a device already open refuses a second open.
    if (!devices.count(name) || opens == failOpenAt || openHandles > 0) {
        Add({CommEvent::OpenFailed, 0, name, {}, {}, {}});
        lastFailure = openFailure;
        // Busy takes precedence over the configured openFailure, but only for a device that
        // exists. openHandles is one count for all names, so an open device also blocks the
        // others.
        if (openHandles > 0 && devices.count(name)) {
            lastFailure = fw::OpenFailure();
            lastFailure.kind = fw::OpenFailure::Kind::InUse;
            lastFailure.cause = fw::OpenFailure::Cause::Busy;
        }
        return fw::kInvalidPort;
    }
    Add({CommEvent::Open, 0, name, {}, {}, {}});
    ++openHandles;
    m_open.insert(m_next);
    m_openNames[m_next] = name;
    return m_next++;
}

std::string FakeComm::IdentityOf(fw::PortHandle port) const {
    const auto open = m_openNames.find(port);
    if (open == m_openNames.end()) return std::string();
    const auto it = identities.find(open->second);
    // Without an entry in identities, a port opened as "COM1" gets "device COM1"; an empty entry
    // makes the device unknown to NoteDevice.
    return it == identities.end() ? "device " + open->second : it->second;
}

fw::DeviceIdentity FakeComm::NoteDevice(fw::PortHandle port) {
    fw::DeviceIdentity identity;
    identity.key = IdentityOf(port);
    identity.known = !identity.key.empty();
    if (identity.known) {
        identity.watch = ++m_lastWatch;
        watching.insert(identity.watch);
    }
    return identity;
}

bool FakeComm::SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) {
    // Nothing was noted to compare with, so this passes even for a closed port; a known identity
    // fails there.
    if (!noted.known) return true;
    const std::string now = IdentityOf(port);
    return !now.empty() && now == noted.key;
}

void FakeComm::ForgetDevice(const fw::DeviceIdentity& noted) {
    watching.erase(noted.watch);
}

bool FakeComm::GetCommState(fw::PortHandle port, fw::CommState& state) {
    if (!m_open.count(port) || failGetState) return false;
    // The answer stays initialState, whatever SetCommState was given before.
    state = initialState;
    Add({CommEvent::GetState, 0, {}, {}, state, {}});
    return true;
}

bool FakeComm::SetCommState(fw::PortHandle port, const fw::CommState& state) {
    if (!m_open.count(port) || failSetState) return false;
    Add({CommEvent::SetState, 0, {}, {}, state, {}});
    return true;
}

bool FakeComm::SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) {
    if (!m_open.count(port)) return false;
    Add({CommEvent::Timeouts, 0, {}, {}, {}, timeouts});
    return true;
}

bool FakeComm::EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) {
    if (!m_open.count(port)) return false;
    Add({function == fw::CommFunction::SetDtr ? CommEvent::DtrUp : CommEvent::DtrDown,
         0,
         {},
         {},
         {},
         {}});
    return true;
}

fw::WriteResult FakeComm::Write(fw::PortHandle port, const std::uint8_t* data,
                                std::uint32_t length) {
    fw::WriteResult result;
    if (!m_open.count(port)) {
        result.error = 6;  // invalid handle
        return result;
    }
    // A write made to fail still uses up its number and its clock time, but leaves no event.
    ++writes;
    m_clock->now += writeCostMs;
    if (failAllWrites || writes == failWriteAt) {
        result.status = fw::WriteStatus::Error;
        result.error = writeError;
        return result;
    }
    std::uint32_t count = length;
    // Drops the last byte: of 5 bytes, 4 are logged and reported, with status Ok unless the write
    // is also pending. The count check keeps 0 from wrapping.
    if (writes == shortWriteAt && count > 0) --count;
    Add({CommEvent::Write, 0, {}, std::vector<std::uint8_t>(data, data + count), {}, {}});
    result.status = writes == pendingWriteAt ? fw::WriteStatus::Pending : fw::WriteStatus::Ok;
    result.bytesWritten = count;
    return result;
}

bool FakeComm::CloseHandle(fw::PortHandle port) {
    // A second close stops here, which keeps openHandles in step with m_open.
    if (!m_open.erase(port)) return false;
    m_openNames.erase(port);
    --openHandles;
    Add({CommEvent::Close, 0, {}, {}, {}, {}});
    return true;
}

fw::PortLock FakeComm::LockPort(const CString& name) {
    lastFailure = fw::OpenFailure();
    const auto held = heldElsewhere.find(name);
    if (held != heldElsewhere.end()) {
        lockEvents.push_back({LockEvent::Refused, name, events.size()});
        lastFailure.kind = fw::OpenFailure::Kind::InUse;
        lastFailure.holder = held->second;
        // "/dev/ttyS0" gives "LCK..ttyS0"; without a slash, npos + 1 wraps to 0 and the whole name
        // is used.
        lastFailure.text = "lock file /var/lock/LCK.." + name.substr(name.rfind('/') + 1);
        return fw::PortLock::InUse;
    }
    if (locksUnavailable) {
        // The name stays out of locked, so a later UnlockPort logs nothing.
        lockEvents.push_back({LockEvent::NotHeld, name, events.size()});
        lastFailure.kind = fw::OpenFailure::Kind::NoLock;
        lastFailure.code = 13;
        lastFailure.text = "cannot create /var/lock/LCK..x: Permission denied";
        return fw::PortLock::NotHeld;
    }
    lockEvents.push_back({LockEvent::Locked, name, events.size()});
    locked.insert(name);
    return fw::PortLock::Held;
}

void FakeComm::UnlockPort(const CString& name) {
    if (!locked.erase(name)) return;
    lockEvents.push_back({LockEvent::Unlocked, name, events.size()});
}

bool FakeComm::PortLockTaken(const CString& name) {
    return heldElsewhere.count(name) > 0 || locked.count(name) > 0;
}

std::vector<std::uint8_t> FakeComm::Written() const {
    std::vector<std::uint8_t> all;
    for (const auto& e : events)
        if (e.kind == CommEvent::Write) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

std::vector<std::vector<std::uint8_t>> FakeComm::WriteChunks() const {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (const auto& e : events)
        if (e.kind == CommEvent::Write) chunks.push_back(e.bytes);
    return chunks;
}

std::size_t FakeComm::Count(CommEvent::Kind kind) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
}

}  // namespace fake
