// The Win32 port's own logic: the name CreateFileA gets, and the flag word
// packed into and out of the DCB's bit fields.
#include "platform/win32/win32_comm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Win32CommTest, ComNamesOpenThroughTheDeviceNamespace) {
    const struct {
        CString typed;
        CString opened;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"COM12", "\\\\.\\COM12"},
        {"com12", "\\\\.\\com12"},
        {"Com255", "\\\\.\\Com255"},
        {"COM", "COM"},
        {"COM1:", "COM1:"},
        {"COMX", "COMX"},
        {"COM1 ", "COM1 "},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\.\\VKPDX\\", "\\\\.\\VKPDX\\"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::OpenName(c.typed), c.opened) << c.typed;
}

TEST(Win32CommTest, FlagWordMatchesTheDcbBitFields) {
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

TEST(Win32CommTest, AbsentPortsDoNotOpen) {
    win32::Win32CommApi api;
    for (const CString name : {"", "COM199", "\\\\.\\NOSUCHDEVICE\\"})
        EXPECT_EQ(api.OpenExclusive(name), fw::kInvalidPort) << name;
}

}  // namespace
