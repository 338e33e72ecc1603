// Which presentation AfxWinMain starts, from the environment.
#pragma once

#include <optional>
#include <string>

namespace afx {

enum class UiKind { Window, Terminal };

struct UiChoice {
    std::optional<UiKind> kind;  // empty: none can run; `error` says why
    std::string error;
};

// QUORVAN_UI=window|terminal picks one; unset, the window when a graphical display is usable
// (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY set), else the terminal when standard input and
// output are one (`onTerminal`). Null or empty values count as unset.
UiChoice ChooseUi(const char* quorvanUi, const char* qpaPlatform, const char* display,
                  const char* waylandDisplay, bool onTerminal = false);
UiChoice ChooseUiFromEnvironment();

}  // namespace afx
