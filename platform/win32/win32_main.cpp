// Entry point of Flashlyn.exe: installs the Win32 services and runs the
// application object, which lives as long as its main window.

#include "app/flashlyn_app.h"
#include "framework/app.h"
#include "framework/comm.h"
#include "framework/files.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_app.h"
#include "platform/win32/win32_comm.h"
#include "platform/win32/win32_files.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    win32::Win32Application app;
    win32::Win32CommApi comm;
    win32::Win32FileApi files;
    fw::SetApp(&app);
    fw::SetCommApi(&comm);
    fw::SetFileApi(&files);

    // Always false: there is no message loop after the main window.
    theApp.InitInstance();
    return 0;
}
