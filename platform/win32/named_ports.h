#pragma once
// The names a Windows station takes beyond a port's own: patterns of COM
// port names (-p 'COM*'), matched against the ports the system lists and
// the COM ports whose DOS device name is there; and usb: names
// ("usb:0403:6001:A600XYZ"), which name a display by its USB device whatever
// COM number Windows gives it, resolved to its COM port each time they are
// used. Nothing is opened to find either.

#include <functional>
#include <map>
#include <vector>

#include "framework/comm.h"
#include "framework/serial_ports.h"

namespace win32 {

// The COM ports COM1 to COM256 whose DOS device name the system has now
// (the same test of "there" the device watch makes).
std::vector<CString> PresentComPorts();

// The names a pattern is matched against: the ports listed, then the COM
// ports present that no listing holds (a link no driver entered anywhere).
std::vector<CString> PatternCandidates(const std::vector<fw::PortCandidate>& listed,
                                       const std::vector<CString>& present);

// What a usb: name leads to among `ports`; any other name leads to itself.
// A usb: name that is none (bad ids) leads nowhere, and says why.
fw::UsbPortTarget TargetAmong(const std::vector<fw::PortCandidate>& ports, const CString& name);

// The stable names of `port` among `ports`: the USB serial number of its
// device and the usb: name that leads to it (with its serial number; else,
// for a port named by its ids alone, that name). A port given as a usb:
// name also tells the port it led to.
fw::PortStableNames StableNamesOf(const std::vector<fw::PortCandidate>& ports, const CString& port);

// The system's look-ups, each from a new look at its ports.
class NamedPorts {
public:
    // The ports the system lists now, with their USB ids (none opened).
    using Lister = std::function<std::vector<fw::PortCandidate>()>;
    using Present = std::function<std::vector<CString>()>;
    NamedPorts(Lister list, Present present)
        : m_list(std::move(list)), m_present(std::move(present)) {}

    // A --port pattern's matches now, in number order.
    std::vector<CString> Expand(const CString& pattern);
    fw::UsbPortTarget Resolve(const CString& name);
    std::vector<fw::PortStableNames> StableNames(const std::vector<CString>& ports);

private:
    Lister m_list;
    Present m_present;
};

// The ports of `inner`, with a usb: name opened, locked and looked at as the
// COM port it leads to at that moment; every other name goes as it is.
class UsbNamedComm : public fw::ICommApi {
public:
    using Resolver = std::function<fw::UsbPortTarget(const CString&)>;
    UsbNamedComm(fw::ICommApi& inner, Resolver resolve)
        : m_inner(inner), m_resolve(std::move(resolve)) {}

    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override {
        return m_inner.GetCommState(port, state);
    }
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override {
        return m_inner.SetCommState(port, state);
    }
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override {
        return m_inner.SetCommTimeouts(port, timeouts);
    }
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override {
        return m_inner.EscapeCommFunction(port, function);
    }
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override {
        return m_inner.Write(port, data, length);
    }
    bool CloseHandle(fw::PortHandle port) override { return m_inner.CloseHandle(port); }
    fw::PortLock LockPort(const CString& name) override;
    void UnlockPort(const CString& name) override;
    bool PortLockTaken(const CString& name) override;
    fw::DeviceIdentity NoteDevice(fw::PortHandle port) override { return m_inner.NoteDevice(port); }
    bool SameDevice(fw::PortHandle port, const fw::DeviceIdentity& noted) override {
        return m_inner.SameDevice(port, noted);
    }
    void ForgetDevice(const fw::DeviceIdentity& noted) override { m_inner.ForgetDevice(noted); }
    fw::OpenFailure LastOpenFailure() const override;

private:
    // The COM port a usb: name leads to now; false with the failure said.
    bool Target(const CString& name, CString& port);

    fw::ICommApi& m_inner;
    Resolver m_resolve;
    std::map<CString, CString> m_locked;  // usb: name -> the port whose lock it holds
    fw::OpenFailure m_failure;            // our own, when the name led to no port
    bool m_ownFailure = false;
};

}  // namespace win32
