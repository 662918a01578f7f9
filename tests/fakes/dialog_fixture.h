#pragma once
// A main window on fakes: the process services, a recording port on the
// virtual clock, the platform's real file system, and the window attached.

#include <gtest/gtest.h>

#include <memory>

#include "app/flashlyn_dlg.h"
#include "framework/files.h"
#include "tests/fakes/fake_app.h"
#include "tests/fakes/fake_comm.h"
#include "tests/fakes/fake_window.h"

namespace fake {

// The platform's file system (POSIX or Win32).
std::unique_ptr<fw::IFileApi> MakePlatformFileApi();

// Installs the services before the dialog is constructed (its constructor
// loads the icon) and restores the previous ones afterwards.
struct ServiceGuard {
    ServiceGuard(fw::IApplication* app, fw::ICommApi* comm, fw::IFileApi* files)
        : oldApp(fw::SetApp(app)), oldComm(fw::SetCommApi(comm)), oldFiles(fw::SetFileApi(files)) {}
    ~ServiceGuard() {
        fw::SetApp(oldApp);
        fw::SetCommApi(oldComm);
        fw::SetFileApi(oldFiles);
    }
    fw::IApplication* oldApp;
    fw::ICommApi* oldComm;
    fw::IFileApi* oldFiles;
};

class DialogFixture : public ::testing::Test {
protected:
    DialogFixture() { window.Attach(&dlg); }

    VirtualClock clock;
    FakeApp app;
    FakeComm comm{&clock};
    std::unique_ptr<fw::IFileApi> files = MakePlatformFileApi();
    ServiceGuard guard{&app, &comm, files.get()};
    FakeWindow window{&clock};
    CFlashlynDlg dlg;
};

}  // namespace fake
