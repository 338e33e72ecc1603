// The floor for the terminal program's start-up: a plain ncurses program that draws the utility's
// dialog frame and its 76 controls' texts as labels at their places, in the same modes and
// colours as the terminal skin, then waits for a key. Started by startup_tty (startup_terminal.sh).
#include <curses.h>

#include <algorithm>
#include <clocale>
#include <cstring>

#include "afxresource.h"
#include "quorvan_resources.h"

int main() {
    const afx::DialogTemplate* dialog = QuorvanResources().dialogs[0];
    std::setlocale(LC_CTYPE, "");
    initscr();
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED, nullptr);
    if (has_colors()) {
        start_color();
        init_pair(1, COLOR_BLACK, COLOR_WHITE);
        bkgdset(COLOR_PAIR(1));
    }
    const int cols = std::min(COLS, 118);
    const int rows = std::min(LINES, 38);
    box(stdscr, 0, 0);
    mvaddstr(0, 2, dialog->title);
    for (const afx::ControlTemplate& c : dialog->controls) {
        const int col = 1 + c.x * (cols - 2) / dialog->cx;
        const int row = 1 + c.y * (rows - 2) / dialog->cy;
        mvaddnstr(row, col, c.text != nullptr && *c.text != '\0' ? c.text : "[ ]",
                  std::max(1, cols - col));
    }
    refresh();
    getch();
    endwin();
    return 0;
}
