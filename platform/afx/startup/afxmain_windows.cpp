// The program's start on Windows: one presentation, the system's own dialog manager.

#include "afxwin.h"
#include "afxwin32.h"

int AfxWinMain(int /*argc*/, char** /*argv*/) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    afx::win32::Win32Skin skin;
    app->InitInstance();  // FALSE or not, the application ends here: it runs its dialog inside
    return 0;
}
