// AfxWinMain picks the skin from the environment and, for the window, makes the QApplication:
// a program of its own, so that no test has made one before.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <string>
#include <utility>
#include <vector>

#include "afxskin.h"
#include "test_dialog.h"

using namespace testdialog;

namespace {

// AfxWinMain picks the skin from the environment.
TEST(QtMain, ChoosesTheWindowOnlyWithADisplay) {
    const char* const names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QUORVAN_UI"};
    std::vector<std::pair<const char*, QByteArray>> saved;
    for (const char* name : names) {
        if (qEnvironmentVariableIsSet(name)) {
            saved.emplace_back(name, qgetenv(name));
        }
        qunsetenv(name);
    }
    char arg0[] = "quorvan";
    char* argv[] = {arg0, nullptr};
    const int before = App().initCount;

    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxWinMain(1, argv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(AfxGetAppName()) +
                  ": no graphical display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");

    qputenv("QUORVAN_UI", "terminal");
    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxWinMain(1, argv), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no terminal to draw on"),
              std::string::npos);
    qunsetenv("QUORVAN_UI");
    EXPECT_EQ(App().initCount, before);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(AfxWinMain(1, argv), 0);
    EXPECT_EQ(App().initCount, before + 1);
    EXPECT_EQ(afx::CurrentSkin(), nullptr);

    for (const char* name : names) {
        qunsetenv(name);
    }
    for (const auto& [name, value] : saved) {
        qputenv(name, value);
    }
}

}  // namespace
