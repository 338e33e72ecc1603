/*
 * Turns four environment strings and a terminal flag into the presentation to start, or into a
 * one-line error. ChooseUi reads nothing but its arguments; ChooseUiFromEnvironment collects the
 * real values for it.
 */
#include "afxchoice.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "afxwin.h"

namespace afx {

namespace {

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

std::string Problem(const std::string& what) {
    return std::string(AfxGetAppName()) + ": " + what;
}

}  // namespace

UiChoice ChooseUi(const char* quorvanUi, const char* qpaPlatform, const char* display,
                  const char* waylandDisplay, bool onTerminal) {
    const bool graphical = IsSet(qpaPlatform) || IsSet(display) || IsSet(waylandDisplay);
    if (IsSet(quorvanUi)) {
        const std::string_view ui(quorvanUi);
        // Returned without a look at onTerminal: RunInTerminal makes its own check through
        // TerminalSkin::Problem.
        if (ui == "terminal") {
            return {UiKind::Terminal, {}};
        }
        if (ui != "window") {
            return {std::nullopt, Problem("QUORVAN_UI must be window or terminal, not \"" +
                                          std::string(ui) + "\"")};
        }
    }
    if (graphical) {
        return {UiKind::Window, {}};
    }
    // An explicit "window" with no display ends in the error below, even on a terminal; only an
    // unset QUORVAN_UI may fall back.
    if (onTerminal && !IsSet(quorvanUi)) {
        return {UiKind::Terminal, {}};
    }
    return {std::nullopt,
            Problem("no graphical display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)")};
}

UiChoice ChooseUiFromEnvironment() {
    return ChooseUi(std::getenv("QUORVAN_UI"), std::getenv("QT_QPA_PLATFORM"),
                    std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                    isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0);
}

}  // namespace afx
