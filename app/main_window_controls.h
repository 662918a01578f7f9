#pragma once
// The main window's controls as its template makes them, for a main window
// kept in memory (a console, the tests).

#include "framework/memory_window.h"
#include "res/resource.h"

inline constexpr fw::ControlSpec kMainWindowControls[] = {
    {IDOK, fw::ControlKind::Plain, "OK", false},
    {IDCANCEL, fw::ControlKind::Plain, "Exit", true},
    {IDC_PORT, fw::ControlKind::ComboBox, "", true, /*sorted=*/true, /*editable=*/true},
    {IDC_COMMAND_SET, fw::ControlKind::ComboBox, "", true, /*sorted=*/false, /*editable=*/false},
    {IDC_START_DOWNLOAD, fw::ControlKind::Plain, "Start Download", true},
    {IDC_STATUS, fw::ControlKind::Plain, "Static", true},
    {IDC_PROGRESS, fw::ControlKind::Progress, "", true},
};
