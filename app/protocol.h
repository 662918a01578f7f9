#pragma once
// The display's side of a download: what it is sent and how the writes must
// be paced. Nothing is read back from it, so these times are the protocol.

#include <cstddef>
#include <cstdint>

#include "unlock_text.h"

// Puts the display into its loader.
inline constexpr std::uint8_t kEntryCommand[7] = {0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21};
// Follows the entry command after kEntryPauseMs; a build setting.
inline constexpr auto& kUnlockText = flashlyn_build::kUnlockText;
// The entry command and the unlock text go out ahead of the firmware lines,
// one port write each.
constexpr int kLeadInWrites = 2;
constexpr std::size_t kLeadInBytes = sizeof kEntryCommand + sizeof kUnlockText;

constexpr unsigned kEntryPauseMs = 10;
// The flash erase: the erase timer ticks this many times at this interval.
constexpr int kEraseTicks = 100;
constexpr unsigned kEraseTickMs = 10;
constexpr unsigned kFirstLineDelayMs = 50;
constexpr unsigned kLinePauseMs = 30;
constexpr unsigned kBlockPauseMs = 120;  // after every eighth line
constexpr int kLinesPerBlock = 8;
constexpr int kMaxWrite = 30;  // the display's receive buffer
