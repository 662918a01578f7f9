#pragma once
// Process-wide services: what the program asks of its host outside any
// window. One implementation is installed per process (tests install fakes).

#include "framework/types.h"

namespace fw {

class CDialogEx;

class IApplication {
public:
    virtual ~IApplication() = default;
    // The executable's file name without its extension.
    virtual CString GetAppName() = 0;
    virtual IconHandle LoadIcon(unsigned id) = 0;
    // Registers the common control classes (the progress bar among them).
    virtual void InitCommonControls() = 0;
    // Registers the process for restart by the system where it can.
    virtual void RegisterRestart() = 0;
    // Runs `dialog` as the application's main window: modal, without owner,
    // centred on the screen; returns its end code when it has been destroyed.
    virtual int DoModal(CDialogEx& dialog) = 0;
    // Ends the process at once with `status`: no further message is handled,
    // no destructor runs. Only a test double returns from it.
    virtual void ExitNow(int status) = 0;
};

IApplication& App();
// Installs `app` for the process; returns the one it replaces.
IApplication* SetApp(IApplication* app);

}  // namespace fw
