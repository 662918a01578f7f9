#pragma once
// The application object: runs the main window as a modal dialog, and the
// process lives as long as that dialog.

class CFlashlynApp {
public:
    // Always false: the program has no message loop of its own after the dialog.
    bool InitInstance();
};

extern CFlashlynApp theApp;
