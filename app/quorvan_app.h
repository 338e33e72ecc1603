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
