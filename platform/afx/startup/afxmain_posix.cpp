// The program's start: picks the presentation and runs the application object.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "afxchoice.h"
#include "afxmodule.h"
#include "afxtui.h"
#include "afxwin.h"
#include "ending.h"
#include "winapi.h"

namespace {

// Ending by a signal must not leave a port exclusive and reconfigured, nor the terminal in curses
// mode: both outlive the process. Only async-signal-safe calls from here on.
extern "C" void EndOnSignal(int signo) {
    winapi::ReleasePortsForExit();
    afx::tui::RestoreTerminalForExit();
    _exit(128 + signo);
}

int RunInTerminal(CWinApp& app) {
    const afx::tui::Terminal terminal;
    if (const std::string problem = afx::tui::TerminalSkin::Problem(terminal); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    afx::tui::TerminalSkin skin(terminal);
    app.InitInstance();
    return skin.Failed() ? 1 : 0;
}

// The window's module is loaded only now. Without it the program runs in the terminal where it
// would when the display cannot be reached, or says why it cannot run.
int RunInWindow(CWinApp& app, int argc, char** argv) {
    std::string why;
    if (const afx::WindowSkinEntry entry = afx::LoadWindowSkin(why)) {
        return entry(&app, argc, argv);
    }
    if (isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0) {
        std::fprintf(stderr, "%s: the window cannot open (%s); using the terminal\n",
                     AfxGetAppName(), why.c_str());
        return RunInTerminal(app);
    }
    std::fprintf(stderr, "%s: the window cannot open: %s\n", AfxGetAppName(), why.c_str());
    return 1;
}

}  // namespace

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "%s: the program has no application object\n", AfxGetAppName());
        return 1;
    }
    const afx::UiChoice choice = afx::ChooseUiFromEnvironment();
    if (!choice.kind) {
        std::fprintf(stderr, "%s\n", choice.error.c_str());
        return 1;
    }
    winapi::InstallEndingHandler(EndOnSignal);
    switch (*choice.kind) {
        case afx::UiKind::Window:
            return RunInWindow(*app, argc, argv);
        case afx::UiKind::Terminal:
            return RunInTerminal(*app);
    }
    return 1;
}
