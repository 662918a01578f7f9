#include "app/flashlyn_app.h"

#include "app/flashlyn_dlg.h"
#include "framework/app.h"

CFlashlynApp theApp;

bool CFlashlynApp::InitInstance() {
    fw::App().InitCommonControls();
    fw::App().RegisterRestart();
    CFlashlynDlg dlg;
    fw::App().DoModal(dlg);
    return false;
}
