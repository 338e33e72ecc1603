// The application object: runs the one dialog modally, then the process ends.
#pragma once

#include "afxwin.h"

class CQuorvanApp : public CWinApp {
  public:
    CQuorvanApp();
    ~CQuorvanApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CQuorvanApp theApp;

// Hands the program's resources to the framework and the device layer's messages to its message
// boxes, beside theApp (made before main() and known to the framework from its constructor on):
// main() calls it before AfxWinMain, and so do the tests of the real dialog before their cases.
void RegisterQuorvanProgram();
