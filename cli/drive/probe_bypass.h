#pragma once
// The port calls of the program, passed through to the platform, except that
// while the bypass is on, the start-up probe of the fixed interface path
// succeeds without touching any device: --port, --list and --check need no
// display at that path. A port lock that cannot be made is told to the
// driver as it happens, and the bytes written are counted for its summary,
// and the writes that went out whole for its outcome.

#include <cstdint>
#include <functional>
#include <optional>

#include "framework/comm.h"

namespace cli {

class ProbeBypassCommApi : public fw::ICommApi {
public:
    explicit ProbeBypassCommApi(fw::ICommApi& platform) : m_platform(platform) {}
    void SetBypass(bool on) { m_bypass = on; }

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
    fw::OpenFailure LastOpenFailure() const override;
    fw::DeviceIdentity NoteDevice(fw::PortHandle port) override;
    bool SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) override;
    void ForgetDevice(const fw::DeviceIdentity& noted) override;

    // Takes the lock of the port `name` ahead of the press, which then finds
    // it taken: the work of the lock file is done before the batch's entry
    // commands go out. Kept only when it is held; anything else the press
    // meets again itself, and says.
    void LockAhead(const CString& name);
    // Gives up a lock taken ahead that no press took over.
    void DropLockAhead();
    ~ProbeBypassCommApi() override { DropLockAhead(); }

    // The bytes the ports took since the last call: one driver's, one port's.
    std::uint64_t TakeWritten();
    // The writes the ports took whole, over this stand-in's life.
    std::uint64_t WholeWrites() const { return m_wholeWrites; }

    // Called when LockPort finds that no lock can be made, with the reason:
    // the download goes on unprotected.
    std::function<void(const CString& name, const fw::OpenFailure& why)> onLockNotHeld;

private:
    bool IsStandIn(fw::PortHandle port) const { return m_standIns > 0 && port == kStandIn; }

    // No platform gives out this handle: file descriptors are small, Win32
    // handles multiples of four.
    static constexpr fw::PortHandle kStandIn = 0x7FFF0001;
    fw::ICommApi& m_platform;
    bool m_bypass = false;
    int m_standIns = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_wholeWrites = 0;
    std::optional<CString> m_lockedAhead;
};

}  // namespace cli
