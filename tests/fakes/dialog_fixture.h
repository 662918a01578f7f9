#pragma once
// A main window on fakes: the process services, a recording port on the
// virtual clock, the platform's real file system, and the window attached.

#include <gtest/gtest.h>

#include <memory>

#include "app/flashlyn_dlg.h"
#include "framework/files.h"
#include "framework/services.h"
#include "tests/fakes/fake_app.h"
#include "tests/fakes/fake_comm.h"
#include "tests/fakes/fake_window.h"
#include "tests/fakes/platform_files.h"

namespace fake {

class DialogFixture : public ::testing::Test {
protected:
    DialogFixture() { window.Attach(&dlg); }

    VirtualClock clock;
    FakeApp app;
    FakeComm comm{&clock};
    std::unique_ptr<fw::IFileApi> files = MakePlatformFileApi();
    // In place before the dialog is constructed: its constructor loads the icon.
    fw::ScopedServices services{&app, &comm, files.get()};
    FakeWindow window{&clock};
    CFlashlynDlg dlg;
};

}  // namespace fake
