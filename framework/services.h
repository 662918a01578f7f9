#pragma once
// Installs the process services for one scope and puts the previous ones
// back at its end: a program's run, a test.

#include "framework/app.h"
#include "framework/comm.h"
#include "framework/dialog.h"
#include "framework/files.h"

namespace fw {

class ScopedServices {
public:
    // A null `mainWindow` leaves the owner of message boxes as it is.
    ScopedServices(IApplication* app, ICommApi* comm, IFileApi* files,
                   IDialogWindow* mainWindow = nullptr);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    IApplication* m_app;
    ICommApi* m_comm;
    IFileApi* m_files;
    IDialogWindow* m_mainWindow;
    bool m_setMainWindow;
};

}  // namespace fw
