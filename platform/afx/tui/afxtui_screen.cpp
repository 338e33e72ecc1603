// The terminal skin's screen: curses on and off, standard error held meanwhile, the terminal put
// back at exit and on a signal, and the drawing copied to the terminal cell by cell.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "afxmodel.h"
#include "afxtui.h"

// Last: curses defines macros that the framework's headers must not meet.
#include "afxtui_curses.h"

namespace afx::tui {

namespace {

constexpr short kSurfacePair = 1;
constexpr short kCursorPair = 2;
constexpr int kEscapeDelayMs = 25;

// For an end by signal, where curses cannot be called: what endwin would send and the terminal
// settings from before curses, kept as plain data while curses runs.
struct ExitRestore {
    volatile sig_atomic_t armed = 0;
    int outFd = -1;
    int inFd = -1;
    termios modes{};
    char sequence[256] = {};
    std::size_t length = 0;
};
ExitRestore g_exitRestore;

// What the program writes to standard error while curses draws on that same terminal would land
// on the screen and stay there until those cells change. It goes to a file in memory instead,
// and to the terminal once the terminal is itself again. Plain data: the signal path uses it.
struct HeldErrors {
    volatile sig_atomic_t held = 0;
    int terminal = -1;  // standard error as it was
    int file = -1;
};
HeldErrors g_heldErrors;

bool SameTerminal(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

void HoldErrors(int terminalOut) {
    if (g_heldErrors.held != 0 || !SameTerminal(STDERR_FILENO, terminalOut)) {
        return;
    }
    const int file = memfd_create("held-errors", MFD_CLOEXEC);
    const int terminal = file >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (terminal < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (terminal >= 0) {
            close(terminal);
        }
        if (file >= 0) {
            close(file);
        }
        return;  // then it lands on the screen, as it would anyway
    }
    g_heldErrors.terminal = terminal;
    g_heldErrors.file = file;
    g_heldErrors.held = 1;
}

bool WriteAll(int fd, const char* data, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;  // a terminal that hung up takes nothing
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Standard error back on the terminal, with what was held. Async-signal-safe.
void ReleaseErrors() noexcept {
    HeldErrors& h = g_heldErrors;
    if (h.held == 0) {
        return;
    }
    h.held = 0;
    const int savedErrno = errno;
    dup2(h.terminal, STDERR_FILENO);
    char buffer[512];
    off_t at = 0;
    for (ssize_t n; (n = pread(h.file, buffer, sizeof buffer, at)) > 0; at += n) {
        if (!WriteAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n))) {
            break;
        }
    }
    close(h.file);
    close(h.terminal);
    h.file = -1;
    h.terminal = -1;
    errno = savedErrno;
}

// The screen curses draws on, for the exit hook: the terminal must not stay in curses mode when
// the program ends without closing its windows.
SCREEN* g_screen = nullptr;

void EndCursesAtExit() {
    if (g_screen != nullptr) {
        g_exitRestore.armed = 0;
        set_term(g_screen);
        endwin();
        g_screen = nullptr;
        ReleaseErrors();
    }
}

void AppendCapability(ExitRestore& r, const char* name) {
    const char* cap = tigetstr(const_cast<char*>(name));
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) {
        return;
    }
    for (const char* p = cap; *p != '\0' && r.length + 1 < sizeof r.sequence; ++p) {
        if (p[0] == '$' && p[1] == '<') {  // padding, meaningless here
            while (*p != '\0' && *p != '>') {
                ++p;
            }
            if (*p == '\0') {
                break;
            }
            continue;
        }
        r.sequence[r.length++] = *p;
    }
}

chtype LineGraphic(char32_t ch) {
    switch (ch) {
        case kHLine:
            return ACS_HLINE;
        case kVLine:
            return ACS_VLINE;
        case kTopLeft:
            return ACS_ULCORNER;
        case kTopRight:
            return ACS_URCORNER;
        case kBottomLeft:
            return ACS_LLCORNER;
        case kBottomRight:
            return ACS_LRCORNER;
        case kTeeRight:
            return ACS_LTEE;
        case kTeeLeft:
            return ACS_RTEE;
        default:
            return 0;
    }
}

// Curses takes the row first.
void PutCell(CellPos at, Cell cell, bool colours) {
    attr_t attrs = A_NORMAL;
    if ((cell.attr & kBold) != 0) {
        attrs |= A_BOLD;
    }
    if ((cell.attr & kDim) != 0) {
        attrs |= A_DIM;
    }
    if ((cell.attr & kReverse) != 0) {
        attrs |= A_REVERSE;
    }
    if ((cell.attr & kCursor) != 0) {
        attrs |= A_UNDERLINE | A_BOLD;
    }
    short pair = 0;
    if (colours && (cell.attr & kSurface) != 0) {
        pair = (cell.attr & kCursor) != 0 ? kCursorPair : kSurfacePair;
    }
    const chtype colour = static_cast<chtype>(COLOR_PAIR(pair));
    if (const chtype line = LineGraphic(cell.ch); line != 0) {
        mvaddch(at.row, at.col, line | attrs | colour);
        return;
    }
    if (cell.ch >= 0x20 && cell.ch < 0x7F) {
        mvaddch(at.row, at.col, static_cast<chtype>(cell.ch) | attrs | colour);
        return;
    }
    // Other characters need a locale that can show them.
    wchar_t text[2] = {MB_CUR_MAX > 1 ? static_cast<wchar_t>(cell.ch) : L'?', L'\0'};
    cchar_t wide;
    setcchar(&wide, text, attrs, pair, nullptr);
    mvadd_wch(at.row, at.col, &wide);
}

}  // namespace

// ---- Curses on and off --------------------------------------------------------------------------

namespace {

// Once a process: texts and line graphics in the user's character set, and curses ended at exit.
void PrepareProcess() {
    [[maybe_unused]] static const bool once = [] {
        std::setlocale(LC_CTYPE, "");
        std::atexit(EndCursesAtExit);
        return true;
    }();
}

// The modes of the current screen: keys one at a time, unechoed, without waiting; the mouse's
// presses and releases; colours where the terminal has them. True when colours are on.
bool SetUpScreen() {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    set_escdelay(kEscapeDelayMs);
    mousemask(
        BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED,
        nullptr);
    // Presses and releases as they come: no waiting to see whether they make a click.
    mouseinterval(0);
    if (!has_colors()) {
        return false;
    }
    start_color();
    use_default_colors();
    init_pair(kSurfacePair, COLOR_WHITE, COLOR_BLUE);
    init_pair(kCursorPair, COLOR_YELLOW, COLOR_BLUE);
    return true;
}

}  // namespace

std::unique_ptr<TerminalSkin::Curses> TerminalSkin::OpenScreen() const {
    // Streams of their own: closing them leaves the caller's descriptors open.
    auto c = std::make_unique<Curses>();
    const int in = dup(terminal_.input);
    const int out = dup(terminal_.output);
    c->in = in >= 0 ? fdopen(in, "r") : nullptr;
    c->out = out >= 0 ? fdopen(out, "w") : nullptr;
    if (c->in != nullptr && c->out != nullptr) {
        c->screen =
            newterm(terminal_.type.empty() ? nullptr : terminal_.type.c_str(), c->out, c->in);
    }
    if (c->screen != nullptr) {
        return c;
    }
    const char* type = terminal_.type.empty() ? std::getenv("TERM") : terminal_.type.c_str();
    if (type == nullptr || *type == '\0') {
        std::fprintf(stderr, "%s: cannot use the terminal: TERM is not set\n", AfxGetAppName());
    } else {
        std::fprintf(stderr, "%s: cannot use the terminal type \"%s\"\n", AfxGetAppName(), type);
    }
    if (c->in != nullptr) {
        std::fclose(c->in);
    } else if (in >= 0) {
        close(in);
    }
    if (c->out != nullptr) {
        std::fclose(c->out);
    } else if (out >= 0) {
        close(out);
    }
    return nullptr;
}

bool TerminalSkin::Start() {
    if (curses_ != nullptr) {
        return true;
    }
    if (lost_) {
        return false;
    }
    const std::string problem = Problem(terminal_);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        failed_ = true;
        return false;
    }
    PrepareProcess();

    g_exitRestore.armed = 0;
    const bool haveModes = tcgetattr(terminal_.input, &g_exitRestore.modes) == 0;
    std::unique_ptr<Curses> c = OpenScreen();
    if (c == nullptr) {
        failed_ = true;
        return false;
    }
    set_term(c->screen);
    g_screen = c->screen;
    c->colours = SetUpScreen();
    curses_ = std::move(c);
    shown_ = Grid();
    emptyReads_ = 0;
    HoldErrors(terminal_.output);
    ArmExitRestore(haveModes);
    return true;
}

void TerminalSkin::ArmExitRestore(bool haveModes) {
    ExitRestore& r = g_exitRestore;
    r.length = 0;
    static constexpr char kMouseOff[] = "\033[?1000l";
    for (const char ch : std::string_view(kMouseOff)) {
        r.sequence[r.length++] = ch;
    }
    AppendCapability(r, "sgr0");
    AppendCapability(r, "cnorm");
    AppendCapability(r, "rmcup");
    r.outFd = terminal_.output;
    r.inFd = haveModes ? terminal_.input : -1;
    r.armed = 1;
}

void TerminalSkin::Stop() {
    if (curses_ == nullptr) {
        return;
    }
    g_exitRestore.armed = 0;
    set_term(curses_->screen);
    endwin();
    delscreen(curses_->screen);
    if (g_screen == curses_->screen) {
        g_screen = nullptr;
    }
    std::fclose(curses_->in);
    std::fclose(curses_->out);
    curses_.reset();
    shown_ = Grid();
    ReleaseErrors();
}

// ---- Drawing ------------------------------------------------------------------------------------

Scene TerminalSkin::CurrentScene() const {
    Scene scene;
    for (const Window& w : windows_) {
        if (ControlModel* model = ModelOf(w.handle); model != nullptr && w.shown) {
            scene.windows.push_back({model, w.cursor});
        }
    }
    for (const auto& box : boxes_) {
        scene.overlays.push_back(&box->overlay);
    }
    return scene;
}

bool TerminalSkin::ScreenTooSmall() const {
    if (curses_ == nullptr) {
        return false;
    }
    const CellSize needed = NeededSize(CurrentScene());
    const CellSize screen = ScreenSize();
    return screen.cols < needed.cols || screen.rows < needed.rows;
}

void TerminalSkin::Redraw() {
    if (curses_ == nullptr || lost_) {
        return;
    }
    Paint(Render(CurrentScene(), ScreenSize()));
}

void TerminalSkin::Paint(const Grid& grid) {
    const bool whole = grid.Size() != shown_.Size();
    if (whole) {
        // A new size: what the terminal shows now is unknown.
        clearok(curscr, TRUE);
        erase();
    }
    for (int r = 0; r < grid.Rows(); ++r) {
        for (int c = 0; c < grid.Cols(); ++c) {
            const CellPos at{c, r};
            const Cell cell = grid.At(at);
            if (whole || !(cell == shown_.At(at))) {
                PutCell(at, cell, curses_->colours);
            }
        }
    }
    wnoutrefresh(stdscr);
    doupdate();
    shown_ = grid;
}
void RestoreTerminalForExit() noexcept {
    const ExitRestore& r = g_exitRestore;
    if (r.armed != 0) {
        WriteAll(r.outFd, r.sequence, r.length);
        if (r.inFd >= 0) {
            tcsetattr(r.inFd, TCSANOW, &r.modes);
        }
    }
    ReleaseErrors();
}

}  // namespace afx::tui
