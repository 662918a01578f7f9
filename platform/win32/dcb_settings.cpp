/*
 * Packs the DCB's bit-fields into one 32-bit word and back, and carries that word, the baud rate,
 * byte size, parity and stop bits between a DCB and a fw::CommState. The two flag functions share
 * one table of bit positions, so a shift changed in one must change in the other.
 */
#include "platform/win32/dcb_settings.h"

namespace win32 {

// Each field is widened before its shift. With fBinary, fDtrControl and fRtsControl at 1 and the
// rest 0, the word is 0x1 | 0x10 | 0x1000 = 0x1011.
std::uint32_t GetFlagWord(const DCB& dcb) {
    std::uint32_t flags = 0;
    flags |= static_cast<std::uint32_t>(dcb.fBinary) << 0;
    flags |= static_cast<std::uint32_t>(dcb.fParity) << 1;
    flags |= static_cast<std::uint32_t>(dcb.fOutxCtsFlow) << 2;
    flags |= static_cast<std::uint32_t>(dcb.fOutxDsrFlow) << 3;
    flags |= static_cast<std::uint32_t>(dcb.fDtrControl) << 4;
    flags |= static_cast<std::uint32_t>(dcb.fDsrSensitivity) << 6;
    flags |= static_cast<std::uint32_t>(dcb.fTXContinueOnXoff) << 7;
    flags |= static_cast<std::uint32_t>(dcb.fOutX) << 8;
    flags |= static_cast<std::uint32_t>(dcb.fInX) << 9;
    flags |= static_cast<std::uint32_t>(dcb.fErrorChar) << 10;
    flags |= static_cast<std::uint32_t>(dcb.fNull) << 11;
    flags |= static_cast<std::uint32_t>(dcb.fRtsControl) << 12;
    flags |= static_cast<std::uint32_t>(dcb.fAbortOnError) << 14;
    flags |= static_cast<std::uint32_t>(dcb.fDummy2) << 15;
    return flags;
}

void SetFlagWord(DCB& dcb, std::uint32_t flags) {
    dcb.fBinary = (flags >> 0) & 1u;
    dcb.fParity = (flags >> 1) & 1u;
    dcb.fOutxCtsFlow = (flags >> 2) & 1u;
    dcb.fOutxDsrFlow = (flags >> 3) & 1u;
    // Two bits wide, values 0 to 3, which is why the next flag starts at bit 6.
    dcb.fDtrControl = (flags >> 4) & 3u;
    dcb.fDsrSensitivity = (flags >> 6) & 1u;
    dcb.fTXContinueOnXoff = (flags >> 7) & 1u;
    dcb.fOutX = (flags >> 8) & 1u;
    dcb.fInX = (flags >> 9) & 1u;
    dcb.fErrorChar = (flags >> 10) & 1u;
    dcb.fNull = (flags >> 11) & 1u;
    dcb.fRtsControl = (flags >> 12) & 3u;
    dcb.fAbortOnError = (flags >> 14) & 1u;
    // The 17 bits left, 15 to 31: kept so that a word taken from a DCB goes back whole.
    dcb.fDummy2 = (flags >> 15) & 0x1FFFFu;
}

fw::CommState CommStateFromDcb(const DCB& dcb) {
    fw::CommState state;
    state.BaudRate = dcb.BaudRate;
    state.Flags = GetFlagWord(dcb);
    state.ByteSize = dcb.ByteSize;
    state.Parity = dcb.Parity;
    state.StopBits = dcb.StopBits;
    return state;
}

void CommStateToDcb(const fw::CommState& state, DCB& dcb) {
    dcb.BaudRate = state.BaudRate;
    // Replaces the flags rather than merging them: a bit that is 0 in state.Flags is cleared in
    // the DCB, fBinary included.
    SetFlagWord(dcb, state.Flags);
    dcb.ByteSize = state.ByteSize;
    dcb.Parity = state.Parity;
    dcb.StopBits = state.StopBits;
}

}  // namespace win32
