#pragma once
// The port link: one open and set-up of the port for each write.

#include <cstdint>

#include "framework/comm.h"
#include "framework/types.h"

// OpenPort results.
constexpr int PORT_OPEN = 255;
constexpr int PORT_NOT_OPEN = 0;
// It opened, but on another device than the one the download began on (a
// link pointed elsewhere, a display plugged in again): closed again untouched.
constexpr int PORT_CHANGED = 1;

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
    // PORT_NOT_OPEN or PORT_CHANGED with nothing open.
    int OpenPort(const CString& portName, std::uint32_t baudRate);

    // A download begins: the device its first open finds is the download's,
    // and every later open must find that one again.
    void BeginDownload();
    // The download is over, however it ended.
    void EndDownload();
    // An open of this download found another device.
    bool DeviceChanged() const { return m_bDeviceChanged; }

    fw::PortHandle m_hComm = fw::kInvalidPort;

private:
    bool m_bNoteNext = false;
    bool m_bDeviceChanged = false;
    fw::DeviceIdentity m_device;
};
