#pragma once
// The serial line settings between the framework's words (fw::CommState, laid
// out as the Win32 DCB) and termios. Pure: a termios in, a termios out; the
// port reads and writes the terminal around them.

#include <termios.h>

#include <cstdint>

#include "framework/comm.h"

namespace posix {

// The line settings a termios holds, the flag bits termios knows taken from
// it and the others from `flags`.
fw::CommState CommStateFromTermios(const termios& tio, std::uint32_t flags);
// Applies `state` to `tio`: a rate termios does not know leaves the speed as
// it is. False when the state asks for what termios cannot do; `tio` is then
// as it was.
bool CommStateToTermios(const fw::CommState& state, termios& tio);
// Bytes go out as written: no output processing, no echo, no line
// discipline, and a read never waits.
void MakeRaw(termios& tio);

}  // namespace posix
