#pragma once
// The port link: one open and set-up of the port for each write.

#include <cstdint>

#include "framework/comm.h"
#include "framework/types.h"

// OpenPort results.
constexpr int PORT_OPEN = 255;
constexpr int PORT_NOT_OPEN = 0;

// The rate handed to OpenPort for every transfer.
constexpr std::uint32_t PORT_BAUD_RATE = 2;

class CCommProc {
public:
    CCommProc() = default;
    // Closes nothing: no handle lives from one transfer to the next.
    virtual ~CCommProc() = default;
    CCommProc(const CCommProc&) = delete;
    CCommProc& operator=(const CCommProc&) = delete;

    // Opens and sets up `portName`; PORT_OPEN with the port in m_hComm, or
    // PORT_NOT_OPEN with nothing open.
    int OpenPort(const CString& portName, std::uint32_t baudRate);

    fw::PortHandle m_hComm = fw::kInvalidPort;
};
