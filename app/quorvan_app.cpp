#include "quorvan_app.h"

#include "messages.h"
#include "quorvan_dlg.h"
#include "quorvan_resources.h"

BEGIN_MESSAGE_MAP(CQuorvanApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// No name of its own: the framework names the application after the executable.
CQuorvanApp::CQuorvanApp() = default;

CQuorvanApp::~CQuorvanApp() = default;

CQuorvanApp theApp;

void RegisterQuorvanProgram() {
    afx::RegisterModuleResources(QuorvanResources());
    // The switch's failures are the operator's boxes in the window, each closed before it goes on.
    SetDeviceProgramName(AfxGetAppName());
    SetDeviceMessagePresenter([](const CString& text) { AfxMessageBox(text, MB_OK); });
}

BOOL CQuorvanApp::InitInstance() {
    Enable3dControlsStatic();

    CQuorvanDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // Nothing is saved and nothing is sent to the switch on the way out.
    m_pMainWnd = nullptr;
    return FALSE;
}
