// The line settings between the framework's words and the DCB, on DCB structs
// alone: no port needed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/win32/dcb_settings.h"

namespace {

// A DCB as a port gives it: every field beside the line set to a value of its
// own, so that a field the line settings overwrite shows.
DCB Before() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_1200;
    win32::SetFlagWord(dcb, 0x00005AA5u);
    dcb.wReserved = 0x1234;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 7;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    dcb.wReserved1 = 0xBEEF;
    return dcb;
}

void ExpectSameBesideTheLine(const DCB& a, const DCB& b) {
    EXPECT_EQ(a.DCBlength, b.DCBlength);
    EXPECT_EQ(a.wReserved, b.wReserved);
    EXPECT_EQ(a.XonLim, b.XonLim);
    EXPECT_EQ(a.XoffLim, b.XoffLim);
    EXPECT_EQ(a.XonChar, b.XonChar);
    EXPECT_EQ(a.XoffChar, b.XoffChar);
    EXPECT_EQ(a.ErrorChar, b.ErrorChar);
    EXPECT_EQ(a.EofChar, b.EofChar);
    EXPECT_EQ(a.EvtChar, b.EvtChar);
    EXPECT_EQ(a.wReserved1, b.wReserved1);
}

TEST(Win32DcbSettingsTest, FlagWordMatchesTheDcbBitFields) {
    DCB dcb{};
    win32::SetFlagWord(dcb, 0x3034);
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(dcb.fDtrControl, 3u);
    EXPECT_EQ(dcb.fRtsControl, 3u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);

    // Every bit goes in and comes out at its place, the reserved ones too.
    for (const std::uint32_t word : {0u, 0xFFFFFFFFu, 0xFFFFFFFFu & ~0x3034u, 0x80000301u}) {
        DCB d{};
        win32::SetFlagWord(d, word);
        EXPECT_EQ(win32::GetFlagWord(d), word) << std::hex << word;
        // The word sits right after BaudRate, as the structure lays it out.
        std::uint32_t raw = 0;
        std::memcpy(&raw, reinterpret_cast<const char*>(&d) + 2 * sizeof(DWORD), sizeof raw);
        EXPECT_EQ(raw, word) << std::hex << word;
    }
}

TEST(Win32DcbSettingsTest, TheFrameworksWordsAreTheDcbs) {
    // Each flag of the framework is the bit field of the DCB it names, the
    // control masks both bits of theirs.
    const struct {
        const char* what;
        std::uint32_t flag;
        std::function<void(DCB&)> set;
    } flags[] = {
        {"binary", fw::kCommFlagBinary, [](DCB& d) { d.fBinary = 1; }},
        {"CTS flow", fw::kCommFlagOutxCtsFlow, [](DCB& d) { d.fOutxCtsFlow = 1; }},
        {"DSR flow", fw::kCommFlagOutxDsrFlow, [](DCB& d) { d.fOutxDsrFlow = 1; }},
        {"DTR control", fw::kCommFlagDtrControlMask, [](DCB& d) { d.fDtrControl = 3; }},
        {"XON/XOFF out", fw::kCommFlagOutX, [](DCB& d) { d.fOutX = 1; }},
        {"XON/XOFF in", fw::kCommFlagInX, [](DCB& d) { d.fInX = 1; }},
        {"RTS control", fw::kCommFlagRtsControlMask, [](DCB& d) { d.fRtsControl = 3; }},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.what);
        DCB set{};
        f.set(set);
        EXPECT_EQ(win32::CommStateFromDcb(set).Flags, f.flag);
        DCB written{};
        win32::CommStateToDcb(fw::CommState{0, f.flag, 0, 0, 0}, written);
        EXPECT_EQ(std::memcmp(&written, &set, sizeof set), 0);
    }
    EXPECT_EQ(fw::kNoParity, NOPARITY);
    EXPECT_EQ(fw::kOneStopBit, ONESTOPBIT);
}

TEST(Win32DcbSettingsTest, TheLineGoesInAndComesBackTheRestStays) {
    const fw::CommState cases[] = {
        {CBR_9600, fw::kCommFlagBinary | (DTR_CONTROL_ENABLE << 4), 8, NOPARITY, ONESTOPBIT},
        {CBR_115200, 0xFFFFFFFFu, 5, SPACEPARITY, ONE5STOPBITS},
        {CBR_19200, 0x00003034u, 7, EVENPARITY, TWOSTOPBITS},
        {0, 0, 0, 0, 0},
        {250000, 0x80000301u, 255, 255, 255},  // passed on as they are: the driver judges
    };
    for (const fw::CommState& state : cases) {
        SCOPED_TRACE(testing::Message() << state.BaudRate << " " << std::hex << state.Flags);
        DCB dcb = Before();
        win32::CommStateToDcb(state, dcb);
        EXPECT_EQ(dcb.BaudRate, state.BaudRate);
        EXPECT_EQ(win32::GetFlagWord(dcb), state.Flags);
        EXPECT_EQ(dcb.ByteSize, state.ByteSize);
        EXPECT_EQ(dcb.Parity, state.Parity);
        EXPECT_EQ(dcb.StopBits, state.StopBits);
        ExpectSameBesideTheLine(dcb, Before());

        const fw::CommState back = win32::CommStateFromDcb(dcb);
        EXPECT_EQ(back.BaudRate, state.BaudRate);
        EXPECT_EQ(back.Flags, state.Flags);
        EXPECT_EQ(back.ByteSize, state.ByteSize);
        EXPECT_EQ(back.Parity, state.Parity);
        EXPECT_EQ(back.StopBits, state.StopBits);
    }
}

}  // namespace
