#pragma once
// Basic types shared by the program and its platform layers.

#include <cstdint>
#include <string>

// Text in the system's ANSI code page: bytes, not characters.
using CString = std::string;

namespace fw {

// Window message numbers. They equal the Win32 values, so the Win32 host
// passes messages through unchanged.
enum Message : unsigned {
    kMsgPaint = 0x000F,
    kMsgQueryDragIcon = 0x0037,
    kMsgInitDialog = 0x0110,
    kMsgCommand = 0x0111,
    kMsgSysCommand = 0x0112,
    kMsgTimer = 0x0113,
};

// Notification code of a button click inside kMsgCommand.
constexpr unsigned kBnClicked = 0;

// Dialog end codes.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// ShowWindow commands.
enum ShowCommand : int { kShowHide = 0, kShowNormal = 1 };

// An icon loaded from the program's resources; 0 when none.
using IconHandle = std::uintptr_t;

}  // namespace fw
