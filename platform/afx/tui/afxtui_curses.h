// Between the terminal skin's files: its curses screen, and what curses says of it. Include it
// last: curses defines macros (OK, ERR, TRUE) that the framework's headers must not meet.
#pragma once

#include <cstdio>

#include "afxtui.h"

#include <curses.h>

namespace afx::tui {

struct TerminalSkin::Curses {
    FILE* in = nullptr;
    FILE* out = nullptr;
    SCREEN* screen = nullptr;
    bool colours = false;
};

// The screen's size as curses knows it.
inline CellSize ScreenSize() {
    return {COLS, LINES};
}

}  // namespace afx::tui
