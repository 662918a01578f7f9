#pragma once
// The serial line settings between the framework's words (fw::CommState, laid
// out as the DCB) and the Win32 DCB. Pure: a DCB in, a DCB out; the port
// reads and writes the device around them.

#include <cstdint>

#include "framework/comm.h"
#include "platform/win32/win32.h"

namespace win32 {

// The DCB's flag bits as one word, bit for bit as the structure lays them out.
std::uint32_t GetFlagWord(const DCB& dcb);
void SetFlagWord(DCB& dcb, std::uint32_t flags);

// The line settings a DCB holds.
fw::CommState CommStateFromDcb(const DCB& dcb);
// Applies `state` to `dcb`: every field the state has no word for stays as
// it is, so that a DCB read from the port goes back as read but for the line.
void CommStateToDcb(const fw::CommState& state, DCB& dcb);

}  // namespace win32
