// flashlyn-cli.exe: the download from a Windows console, with the Win32
// ports and files and the same timers as on POSIX.

#include <string>

#include "cli/session.h"
#include "platform/win32/console_timer_host.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_comm.h"
#include "platform/win32/win32_files.h"

namespace {

bool OutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

int ConsoleWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace

int main(int argc, char** argv) {
    win32::Win32CommApi comm;
    win32::Win32FileApi files;
    win32::ConsoleTimerHost timers;

    cli::Platform platform;
    platform.comm = &comm;
    platform.files = &files;
    platform.timers = &timers;
    platform.changeDirectory = [](const CString& dir, std::string& why) {
        if (SetCurrentDirectoryA(dir.c_str())) return true;
        why = win32::SystemText(GetLastError());
        return false;
    };
    platform.outputIsTerminal = OutputIsConsole();
    platform.terminalWidth = ConsoleWidth;
    platform.armInterrupt = [&timers] { timers.ArmInterrupt(); };
    platform.interruptStatus = [] { return win32::ConsoleTimerHost::InterruptStatus(); };

    return cli::RunCli(argc, argv, platform);
}
