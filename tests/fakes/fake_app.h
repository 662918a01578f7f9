/*
 * Stands in for the application object and keeps what was asked of it in public fields that a test
 * reads afterwards; modal dialogs are answered by onDoModal or, when that is unset, as cancelled.
 */
#pragma once
// Process services for tests: ExitNow records the status and returns.

#include <functional>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/dialog.h"

namespace fake {

class FakeApp : public fw::IApplication {
public:
    CString GetAppName() override { return "Flashlyn"; }
    fw::IconHandle LoadIcon(unsigned id) override { return 0x1000 + id; }
    void InitCommonControls() override { ++commonControlsInits; }
    void RegisterRestart() override { ++restartRegistrations; }
    int DoModal(fw::CDialogEx& dialog) override {
        modalTemplates.push_back(dialog.GetTemplateId());
        return onDoModal ? onDoModal(dialog) : fw::kIdCancel;
    }
    // A later call overwrites the earlier status; an empty exitStatus means no exit was requested.
    void ExitNow(int status) override { exitStatus = status; }

    std::optional<int> exitStatus;
    int commonControlsInits = 0;
    int restartRegistrations = 0;
    std::vector<unsigned> modalTemplates;
    std::function<int(fw::CDialogEx&)> onDoModal;
};

}  // namespace fake
