#pragma once
// The communications port through the Win32 calls.

#include <cstdint>
#include <map>

#include "framework/comm.h"
#include "platform/win32/win32.h"

namespace win32 {

class Win32CommApi : public fw::ICommApi {
public:
    fw::PortHandle OpenExclusive(const CString& name) override;
    bool GetCommState(fw::PortHandle port, fw::CommState& state) override;
    bool SetCommState(fw::PortHandle port, const fw::CommState& state) override;
    bool SetCommTimeouts(fw::PortHandle port, const fw::CommTimeouts& timeouts) override;
    bool EscapeCommFunction(fw::PortHandle port, fw::CommFunction function) override;
    fw::WriteResult Write(fw::PortHandle port, const std::uint8_t* data,
                          std::uint32_t length) override;
    bool CloseHandle(fw::PortHandle port) override;

private:
    // The DCB as last read for each open port, so that SetCommState writes
    // back every field the program does not change exactly as read.
    std::map<fw::PortHandle, DCB> m_dcbs;
};

// The name CreateFileA is given: COM10 and up only open through the device
// namespace, so every COMn name goes that way; other names stay as they are.
CString OpenName(const CString& name);

// The DCB's flag bits as one word, bit for bit as the structure lays them out.
std::uint32_t GetFlagWord(const DCB& dcb);
void SetFlagWord(DCB& dcb, std::uint32_t flags);

}  // namespace win32
