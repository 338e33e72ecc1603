// Which presentation the program starts, now that a terminal is one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "afxchoice.h"
#include "afxwin.h"

namespace {

TEST(UiChoice, TerminalWhenNoDisplayButATerminal) {
    const char* const none = nullptr;
    const struct {
        const char* ui;
        const char* qpa;
        const char* display;
        const char* wayland;
        bool terminal;
        std::optional<afx::UiKind> kind;
    } cases[] = {
        {none, none, none, none, true, afx::UiKind::Terminal},
        {"", "", "", "", true, afx::UiKind::Terminal},  // empty counts as unset
        {none, none, ":0", none, true, afx::UiKind::Window},
        {none, none, none, "wayland-0", true, afx::UiKind::Window},
        {none, "offscreen", none, none, true, afx::UiKind::Window},
        {"terminal", none, ":0", none, true, afx::UiKind::Terminal},
        {"terminal", none, none, none, false, afx::UiKind::Terminal},  // the skin then says why not
        {"window", none, ":0", none, true, afx::UiKind::Window},
        {"window", none, none, none, true, std::nullopt},  // forced, without a display
        {none, none, none, none, false, std::nullopt},
        {"tty", none, none, none, true, std::nullopt},
        {"curses", none, ":0", none, false, std::nullopt},
        // No terminal: the window or nothing.
        {none, none, ":0", none, false, afx::UiKind::Window},
        {"", "", "", "", false, std::nullopt},
        {"window", none, ":0", none, false, afx::UiKind::Window},
        {"window", none, none, none, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const afx::UiChoice choice = afx::ChooseUi(c.ui, c.qpa, c.display, c.wayland, c.terminal);
        EXPECT_EQ(choice.kind, c.kind)
            << (c.ui ? c.ui : "-") << " " << (c.display ? c.display : "-") << " terminal "
            << c.terminal;
        EXPECT_EQ(choice.error.empty(), c.kind.has_value());
    }
    // The framework's own lines start with the application name ("quorvan" in the program).
    const std::string noDisplay =
        std::string(AfxGetAppName()) +
        ": no graphical display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)";
    EXPECT_EQ(afx::ChooseUi("window", nullptr, nullptr, nullptr, true).error, noDisplay);
    EXPECT_EQ(afx::ChooseUi(nullptr, nullptr, nullptr, nullptr, false).error, noDisplay);
}

}  // namespace
