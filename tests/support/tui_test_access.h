// What only tests look at in the terminal skin: the screen it last put on the terminal, and
// whether curses runs.
#pragma once

#include "afxtui.h"

namespace afx::tui {

struct TerminalTestAccess {
    static const Grid& Screen(const TerminalSkin& skin) { return skin.shown_; }
    static bool Running(const TerminalSkin& skin) { return skin.curses_ != nullptr; }
};

}  // namespace afx::tui

namespace testsupport {

inline const afx::tui::Grid& Screen(const afx::tui::TerminalSkin& skin) {
    return afx::tui::TerminalTestAccess::Screen(skin);
}
inline bool Running(const afx::tui::TerminalSkin& skin) {
    return afx::tui::TerminalTestAccess::Running(skin);
}

}  // namespace testsupport
