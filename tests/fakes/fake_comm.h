#pragma once
// A recording communications port: every call is logged with the virtual
// time, and any step can be told to fail. Port locks are logged apart, and
// another process holding one can be played.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/comm.h"
#include "tests/fakes/fake_window.h"

namespace fake {

struct CommEvent {
    enum Kind { Open, OpenFailed, GetState, SetState, Timeouts, DtrUp, DtrDown, Write, Close };
    Kind kind;
    std::uint64_t time;
    std::string name;                 // Open, OpenFailed
    std::vector<std::uint8_t> bytes;  // Write
    fw::CommState state;              // GetState (as returned), SetState
    fw::CommTimeouts timeouts;        // Timeouts
};

// One LockPort or UnlockPort call.
struct LockEvent {
    enum Kind { Locked, Refused, NotHeld, Unlocked };
    Kind kind;
    CString name;
    std::size_t at;  // the number of port events before it: its place among them
};

class FakeComm : public fw::ICommApi {
public:
    explicit FakeComm(VirtualClock* clock) : m_clock(clock) {}

    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override;
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override;
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override;
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override;
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override;
    bool CloseHandle(fw::PortHandle port) override;
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    bool PortLockTaken(const CString& name) override;
    fw::OpenFailure LastOpenFailure() const override { return lastFailure; }
    fw::DeviceIdentity NoteDevice(fw::PortHandle port) override;
    bool SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) override;
    void ForgetDevice(const fw::DeviceIdentity& noted) override;

    // Names that open; everything else fails like a missing device.
    std::set<CString> devices;
    // What is behind each name, as NoteDevice tells it: a name not listed is
    // a device of its own; an empty identity is one that cannot be told.
    // A test swaps the device behind a name here.
    std::map<CString, std::string> identities;
    // The watches of the devices noted and not yet forgotten.
    std::set<std::intptr_t> watching;
    // Called as each open begins: a test's devices come and go there.
    std::function<void(const CString& name)> beforeOpen;
    // What GetCommState reports for a freshly opened port.
    fw::CommState initialState{9600, 0xFFFFFFFFu, 7, 2, 2};

    // Failures on request. Write numbers count from 1 over the fake's life.
    bool failGetState = false;
    bool failSetState = false;
    int failOpenAt = 0;   // the n-th open fails (0: none)
    int failWriteAt = 0;  // the n-th write fails with writeError
    bool failAllWrites = false;
    std::uint32_t writeError = 31;  // a general device error
    int pendingWriteAt = 0;         // the n-th write reports pending
    int shortWriteAt = 0;           // the n-th write reports one byte fewer
    std::uint64_t writeCostMs = 0;  // virtual time each write takes
    // What a failed open reports; an open refused because the port is open
    // already reports InUse.
    fw::OpenFailure openFailure{fw::OpenFailure::Kind::System, fw::OpenFailure::Cause::Missing, 2,
                                "No such file or directory", 0};
    // Ports whose lock another process holds: name -> that process's id.
    std::map<CString, std::uint32_t> heldElsewhere;
    // No lock can be made (an unwritable lock directory): LockPort says NotHeld.
    bool locksUnavailable = false;

    std::vector<LockEvent> lockEvents;
    std::set<CString> locked;  // the locks this process holds
    fw::OpenFailure lastFailure;

    std::vector<CommEvent> events;
    int opens = 0;
    int writes = 0;
    int openHandles = 0;

    // The bytes of all writes, in order.
    std::vector<std::uint8_t> Written() const;
    std::vector<std::vector<std::uint8_t>> WriteChunks() const;
    std::size_t Count(CommEvent::Kind kind) const;

private:
    VirtualClock* m_clock;
    fw::PortHandle m_next = 100;
    std::set<fw::PortHandle> m_open;
    std::map<fw::PortHandle, CString> m_openNames;
    std::intptr_t m_lastWatch = 0;
    std::string IdentityOf(fw::PortHandle port) const;
    void Add(CommEvent e);
};

}  // namespace fake
