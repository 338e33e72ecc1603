// The program's start: picks the presentation and runs the application object.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "afxchoice.h"
#include "afxqt.h"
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

// What Qt said while it tried to reach the display, and the arguments to start again with.
std::vector<std::string> g_startMessages;
char** g_argv = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Qt ends the process (abort) when no display can be reached. Instead the program starts again in
// the terminal where there is one, or says in one line why it cannot run.
void OnQtMessageWhileStarting(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
    if (type != QtFatalMsg) {
        g_startMessages.push_back(message.toStdString());
        return;
    }
    // The first message names the cause ("could not connect to display :77"); the fatal one
    // only that no platform could start.
    const std::string why = g_startMessages.empty() ? message.toStdString() : g_startMessages[0];
    if (isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0) {
        std::fprintf(stderr, "%s: the window cannot open (%s); using the terminal\n",
                     AfxGetAppName(), why.c_str());
        setenv("QUORVAN_UI", "terminal", 1);
        execv("/proc/self/exe", g_argv);
    }
    (void)context;
    std::fprintf(stderr, "%s: the window cannot open: %s\n", AfxGetAppName(), why.c_str());
    _exit(1);
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    g_argv = argv;
    g_previousHandler = qInstallMessageHandler(OnQtMessageWhileStarting);
    auto qtApp = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    for (const std::string& message : g_startMessages) {
        std::fprintf(stderr, "%s\n", message.c_str());  // warnings, not the end
    }
    g_startMessages.clear();
    return qtApp;
}

int RunInWindow(CWinApp& app, int argc, char** argv) {
    // A program may make the QApplication itself before this: the start-up benchmarks do, to
    // watch the events of the first window.
    std::unique_ptr<QApplication> qtApp;
    if (QApplication::instance() == nullptr) {
        qtApp = MakeApplication(argc, argv);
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
