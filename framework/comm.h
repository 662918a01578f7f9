#pragma once
// The communications port as the program uses it: exclusive open by name,
// serial line set-up, time-outs, DTR, one blocking write, close. The calls
// mirror the Win32 ones so that every platform gives the same results.
// Besides, a lock per port that one download holds from its first write to
// its end, and the reason the last open or lock failed.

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

// Why the last OpenExclusive or LockPort failed.
struct OpenFailure {
    enum class Kind {
        None,      // nothing failed since the last success
        System,    // the system refused: `code`, and its own text in `text`
        NotAPort,  // the name is no serial port: `text` says what it is instead
        InUse,     // another process holds the port: `holder`, when known
        NoLock,    // the port's lock could not be made: `text` says why
    };
    // What a System failure means, the same on every platform.
    enum class Cause {
        Other,
        Denied,   // no permission to open the device
        Missing,  // no such device
        Busy,     // another program has the device open
    };
    Kind kind = Kind::None;
    Cause cause = Cause::Other;
    std::uint32_t code = 0;    // the platform's error number (errno, GetLastError)
    CString text;              // the system's reason, or the platform's own words
    std::uint32_t holder = 0;  // InUse: the holding process's id; 0 when unknown
};

// What tells the device open at a port from every other device, and from a
// later connection of the same one (an adapter plugged in again, a
// pseudo-terminal made again under its number). Only compared.
struct DeviceIdentity {
    bool known = false;  // false: the platform could not tell, and nothing is compared
    CString key;
    // The platform's own handle on the noted device (a watch on its node);
    // not part of what is compared.
    std::intptr_t watch = -1;
};

enum class PortLock {
    Held,     // this process holds the lock until UnlockPort
    InUse,    // another process holds it; LastOpenFailure says which
    NotHeld,  // no lock can be made here (LastOpenFailure says why); the port is usable
};

class ICommApi {
public:
    virtual ~ICommApi() = default;
    // Opens `name` for reading and writing, exclusively. kInvalidPort on
    // failure, with the reason in LastOpenFailure.
    virtual PortHandle OpenExclusive(const CString& name) = 0;
    virtual bool GetCommState(PortHandle port, CommState& state) = 0;
    virtual bool SetCommState(PortHandle port, const CommState& state) = 0;
    virtual bool SetCommTimeouts(PortHandle port, const CommTimeouts& timeouts) = 0;
    virtual bool EscapeCommFunction(PortHandle port, CommFunction function) = 0;
    // One blocking write of the whole buffer.
    virtual WriteResult Write(PortHandle port, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool CloseHandle(PortHandle port) = 0;

    // The lock on the port `name` names, kept across opens and closes, which
    // other programs that honour it find held: a whole download holds it.
    virtual PortLock LockPort(const CString& name) = 0;
    // Gives up a lock LockPort returned Held for; nothing for any other name.
    virtual void UnlockPort(const CString& name) = 0;
    // Whether a live process (this one too) holds the lock of the port
    // `name`: found without taking the lock and without opening the port.
    virtual bool PortLockTaken(const CString& name) = 0;
    // Notes the device open at `port` as the one a download goes to: its
    // identity, and a watch on it that tells when it goes, until ForgetDevice.
    virtual DeviceIdentity NoteDevice(PortHandle port) = 0;
    // Whether the device open at `port` is still the `noted` one: of the same
    // identity, and not gone in between. True when `noted` is not known; false
    // when it is and the device open now cannot be identified.
    virtual bool SameDevice(PortHandle port, const DeviceIdentity& noted) = 0;
    // The download is over: the watch NoteDevice set goes.
    virtual void ForgetDevice(const DeviceIdentity& noted) = 0;
    // Why the last OpenExclusive or LockPort failed; Kind::None when it succeeded.
    virtual OpenFailure LastOpenFailure() const = 0;
};

ICommApi& CommApi();
ICommApi* SetCommApi(ICommApi* api);

}  // namespace fw
