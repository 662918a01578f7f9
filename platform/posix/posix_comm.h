#pragma once
// The communications port through POSIX calls: termios for the line,
// TIOCEXCL plus flock for exclusive use, poll for the write time-out.

#include <termios.h>

#include <cstdint>
#include <map>

#include "framework/comm.h"

namespace posix {

class PosixCommApi : public fw::ICommApi {
public:
    ~PosixCommApi() override;

    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override;
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override;
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override;
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override;
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override;
    bool CloseHandle(fw::PortHandle port) override;

private:
    struct Port {
        bool isTerminal = false;
        // Flag bits termios has no place for (DSR flow, DTR and RTS control
        // and the like) live here, so that what was set reads back.
        std::uint32_t flags = fw::kCommFlagBinary;
        fw::CommTimeouts timeouts;
    };
    Port* Find(fw::PortHandle port);
    std::map<int, Port> m_ports;
};

// The line settings a termios holds, the flag bits termios knows taken from
// it and the others from `flags`.
fw::CommState CommStateFromTermios(const termios& tio, std::uint32_t flags);
// Applies `state` to `tio`: a rate termios does not know leaves the speed as
// it is. False when the state asks for what termios cannot do.
bool CommStateToTermios(const fw::CommState& state, termios& tio);

}  // namespace posix
