#pragma once
// The process services of Flashlyn.exe over Win32.

#include "framework/app.h"

namespace win32 {

class Win32Application : public fw::IApplication {
public:
    CString GetAppName() override;
    fw::IconHandle LoadIcon(unsigned id) override;
    void InitCommonControls() override;
    // Only where the system has a restart manager (Vista and later).
    void RegisterRestart() override;
    int DoModal(fw::CDialogEx& dialog) override;
    [[noreturn]] void ExitNow(int status) override;
};

}  // namespace win32
