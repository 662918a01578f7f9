#pragma once
// The About box: its template does everything; OK, Enter, Escape and the
// close box end it by the default handling.

#include "framework/dialog.h"
#include "res/resource.h"

class CAboutDlg : public fw::CDialogEx {
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}
};
