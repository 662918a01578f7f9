#pragma once
// The communications port as the program uses it: exclusive open by name,
// serial line set-up, time-outs, DTR, one blocking write, close. The calls
// mirror the Win32 ones so that every platform gives the same results.

#include <cstdint>

#include "framework/types.h"

namespace fw {

using PortHandle = std::intptr_t;
constexpr PortHandle kInvalidPort = -1;

// Bits of the serial flag word, laid out as in the Win32 DCB.
constexpr std::uint32_t kCommFlagBinary = 1u << 0;
constexpr std::uint32_t kCommFlagOutxCtsFlow = 1u << 2;
constexpr std::uint32_t kCommFlagOutxDsrFlow = 1u << 3;
constexpr std::uint32_t kCommFlagDtrControlMask = 3u << 4;  // 0: DTR control disabled
constexpr std::uint32_t kCommFlagOutX = 1u << 8;
constexpr std::uint32_t kCommFlagInX = 1u << 9;
constexpr std::uint32_t kCommFlagRtsControlMask = 3u << 12;  // 0: RTS control disabled

constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kOneStopBit = 0;

// The serial line settings the program reads, changes and writes back. A
// platform keeps whatever else its own settings hold untouched.
struct CommState {
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
};

struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

enum class CommFunction { SetDtr, ClrDtr };

enum class WriteStatus { Ok, Pending, Error };

struct WriteResult {
    WriteStatus status = WriteStatus::Error;
    std::uint32_t bytesWritten = 0;
    std::uint32_t error = 0;  // the platform's error code when status is Error
};

class ICommApi {
public:
    virtual ~ICommApi() = default;
    // Opens `name` for reading and writing, exclusively. kInvalidPort on failure.
    virtual PortHandle OpenExclusive(const CString& name) = 0;
    virtual bool GetCommState(PortHandle port, CommState& state) = 0;
    virtual bool SetCommState(PortHandle port, const CommState& state) = 0;
    virtual bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) = 0;
    virtual bool EscapeCommFunction(PortHandle port, CommFunction function) = 0;
    // One blocking write of the whole buffer.
    virtual WriteResult Write(PortHandle port, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool CloseHandle(PortHandle port) = 0;
};

ICommApi& CommApi();
ICommApi* SetCommApi(ICommApi* api);

}  // namespace fw
