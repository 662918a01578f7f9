#include "app/flashlyn_app.h"

#include "app/flashlyn_dlg.h"
#include "framework/app.h"

CFlashlynApp theApp;

// The program embeds no controls, uses no shell services and keeps no
// settings, so the start-up has nothing to do for them; the host makes the
// dialog the owner of the message boxes when it creates its window.
bool CFlashlynApp::InitInstance() {
    fw::App().InitCommonControls();
    fw::App().RegisterRestart();
    CFlashlynDlg dlg;
    fw::App().DoModal(dlg);  // the whole life of the main window
    return false;
}
