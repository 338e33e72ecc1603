// The program's start: picks the presentation and runs the application object.

#include <QApplication>
#include <cstdio>
#include <memory>

#include "afxqt.h"
#include "afxtui.h"
#include "afxchoice.h"
#include "afxwin.h"

namespace {

int RunInWindow(CWinApp& app, int argc, char** argv) {
    // A test may have made the QApplication already.
    std::unique_ptr<QApplication> qtApp;
    if (QApplication::instance() == nullptr) {
        qtApp = std::make_unique<QApplication>(argc, argv);
    }
    afx::qt::QtSkin skin;
    app.InitInstance();  // FALSE or not, the application ends here: it runs its dialog inside
    return 0;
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

}  // namespace

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "quorvan: the program has no application object\n");
        return 1;
    }
    const afx::UiChoice choice = afx::ChooseUiFromEnvironment();
    if (!choice.kind) {
        std::fprintf(stderr, "%s\n", choice.error.c_str());
        return 1;
    }
    switch (*choice.kind) {
        case afx::UiKind::Window:
            return RunInWindow(*app, argc, argv);
        case afx::UiKind::Terminal:
            return RunInTerminal(*app);
    }
    return 1;
}
