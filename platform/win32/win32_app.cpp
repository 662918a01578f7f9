#include "platform/win32/win32_app.h"

#include <cstdlib>

#include "framework/dialog.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_dialog.h"

// After win32.h, which brings in <windows.h>.
#include <commctrl.h>

namespace win32 {

CString Win32Application::GetAppName() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString name(path, length < MAX_PATH ? length : MAX_PATH - 1);
    const auto slash = name.find_last_of("\\/");
    if (slash != CString::npos) name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != CString::npos) name.erase(dot);
    return name;
}

fw::IconHandle Win32Application::LoadIcon(unsigned id) {
    const HICON icon = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
    return reinterpret_cast<fw::IconHandle>(icon);
}

void Win32Application::InitCommonControls() {
    INITCOMMONCONTROLSEX classes;
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&classes);
}

// Windows XP has no restart manager, so the function is looked up rather
// than imported: a static import would keep the program from loading there.
void Win32Application::RegisterRestart() {
    using RegisterApplicationRestartFn = HRESULT(WINAPI*)(PCWSTR commandLine, DWORD flags);
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    const auto function = reinterpret_cast<RegisterApplicationRestartFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "RegisterApplicationRestart")));
    if (function) function(nullptr, 0);
}

int Win32Application::DoModal(fw::CDialogEx& dialog) {
    const int result = RunModalDialog(dialog, nullptr, true);
    fw::SetMainWindow(nullptr);
    return result;
}

// No exit handler and no destructor of a static object runs.
void Win32Application::ExitNow(int status) {
    std::_Exit(status);
}

}  // namespace win32
