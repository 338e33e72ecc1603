// The window skin's module entry: makes the QApplication and runs the application object in a
// window. When the display cannot be reached, the program starts again in the terminal where
// there is one, or says in one line why it cannot run.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "afxqt.h"
#include "afxskin.h"
#include "afxwin.h"

namespace {

// What Qt said while it tried to reach the display, and the arguments to start again with.
std::vector<std::string> g_startMessages;
char** g_argv = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Qt ends the process (abort) when no display can be reached: this ends it as the program does.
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

}  // namespace

extern "C" int quorvan_run_in_window(CWinApp* app, int argc, char** argv) {
    static_assert(std::is_same_v<decltype(&quorvan_run_in_window), afx::WindowSkinEntry>);
    // A program may make the QApplication itself before this: the start-up benchmarks do, to
    // watch the events of the first window.
    std::unique_ptr<QApplication> qtApp;
    if (QApplication::instance() == nullptr) {
        qtApp = MakeApplication(argc, argv);
    }
    afx::qt::QtSkin skin;
    app->InitInstance();  // FALSE or not, the application ends here: it runs its dialog inside
    return 0;
}
