#include "afxtui.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "afxmodel.h"

// Last: curses defines macros (OK, ERR, TRUE) that the framework's headers must not meet.
#include <curses.h>

namespace afx::tui {

namespace {

constexpr short kSurfacePair = 1;
constexpr short kCursorPair = 2;
constexpr int kEscapeDelayMs = 25;
// Input that poll() reports but curses cannot read, this often in a row: the terminal is gone.
constexpr int kMaxEmptyReads = 100;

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

// The screen's size as curses knows it.
CellSize ScreenSize() {
    return {COLS, LINES};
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

struct TerminalSkin::Curses {
    FILE* in = nullptr;
    FILE* out = nullptr;
    SCREEN* screen = nullptr;
    bool colours = false;
};

TerminalSkin::TerminalSkin(Terminal terminal)
    : previous_(SetSkin(this)), terminal_(std::move(terminal)) {}

TerminalSkin::~TerminalSkin() {
    Stop();
    SetSkin(previous_);
}

std::string TerminalSkin::Problem(const Terminal& terminal) {
    if (isatty(terminal.input) == 0 || isatty(terminal.output) == 0) {
        return std::string(AfxGetAppName()) +
               ": no terminal to draw on (standard input and output must be a terminal)";
    }
    return {};
}

// ---- Curses on and off
// ---------------------------------------------------------------------------

bool TerminalSkin::Acquire() {
    if (users_ == 0 && !Start()) {
        return false;
    }
    ++users_;
    return true;
}

void TerminalSkin::Release() {
    if (users_ > 0 && --users_ == 0) {
        Stop();
    }
}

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

// ---- Drawing
// -------------------------------------------------------------------------------------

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

// ---- The loop
// ------------------------------------------------------------------------------------

bool TerminalSkin::RunModalLoop(const std::function<bool()>& done) {
    return Loop(done);
}

bool TerminalSkin::Loop(const std::function<bool()>& done) {
    while (!done()) {
        if (lost_ && !abandoned_) {
            Abandon();
            continue;
        }
        // Input first; a tick only when no key waits.
        if (ReadKey()) {
            continue;
        }
        if (DeliverDueTimer()) {
            continue;
        }
        if (!Wait()) {
            return false;
        }
    }
    return true;
}

bool TerminalSkin::ReadKey() {
    if (curses_ == nullptr || lost_) {
        return false;
    }
    const int key = getch();
    if (key == ERR) {
        return false;
    }
    emptyReads_ = 0;
    if (key == 27) {
        // Esc is Esc when it comes alone. With more bytes at once it starts a sequence curses
        // does not know, or Alt+key: neither may close the dialog.
        bool alone = true;
        while (getch() != ERR) {
            alone = false;
        }
        if (!alone) {
            return true;
        }
    }
    HandleKey(key);
    return true;
}

bool TerminalSkin::Wait() {
    const auto wait = TimeToNextTimer();
    const int timeout = wait ? static_cast<int>(wait->count()) : -1;  // poll's "no end"
    if (curses_ == nullptr || lost_) {
        if (timeout < 0) {
            return false;  // no terminal to read and no timer: nothing can happen
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return true;
    }
    pollfd p{terminal_.input, POLLIN, 0};
    const int n = poll(&p, 1, timeout);
    if (n > 0) {
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ++emptyReads_ > kMaxEmptyReads) {
            lost_ = true;
        }
    }
    // A signal (SIGWINCH) ends the wait early; curses reports the resize as a key.
    return true;
}

void TerminalSkin::Quit() {
    // Nothing on the screen can take the key: it ends what is open, and nothing opens after.
    quitting_ = true;
    Abandon();
}

void TerminalSkin::Abandon() {
    // Nobody can answer any more: everything open closes, the dialogs as by their close box.
    abandoned_ = true;
    for (auto& box : boxes_) {
        box->closed = true;
    }
    std::vector<HWND> handles;
    for (const Window& w : windows_) {
        handles.push_back(w.handle);
    }
    for (HWND handle : handles) {
        if (ControlModel* model = ModelOf(handle)) {
            model->CloseBox();
        }
    }
}

// ---- Input
// ---------------------------------------------------------------------------------------

TerminalSkin::Window* TerminalSkin::Find(HWND handle) {
    for (Window& w : windows_) {
        if (w.handle == handle) {
            return &w;
        }
    }
    return nullptr;
}

TerminalSkin::Window* TerminalSkin::ActiveWindow() {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->shown && ModelOf(it->handle) != nullptr) {
            return &*it;
        }
    }
    return nullptr;
}

void TerminalSkin::HandleKey(int key) {
    if (key == KEY_RESIZE) {
        shown_ = Grid();
        Redraw();
        return;
    }
    if (ScreenTooSmall()) {
        if (key == KEY_MOUSE) {
            MEVENT event;
            getmouse(&event);  // dropped
        } else if (key == 27 || key == 'q' || key == 'Q') {
            Quit();
        }
        return;
    }
    if (key == KEY_MOUSE) {
        HandleMouse();
        return;
    }
    if (!boxes_.empty()) {
        BoxKey(*boxes_.back(), key);
        return;
    }
    if (Window* w = ActiveWindow()) {
        WindowKey(w->handle, key);
    }
}

void TerminalSkin::WindowKey(HWND handle, int key) {
    ControlModel* model = ModelOf(handle);
    Window* w = Find(handle);
    if (model == nullptr || w == nullptr) {
        return;
    }
    // Focus changes come back through ControlChanged, which moves the cursor along.
    switch (key) {
        case '\t':
            model->KeyPress(Key::Tab);
            return;
        case KEY_BTAB:
            model->KeyPress(Key::ShiftTab);
            return;
        case '\r':
        case '\n':
        case KEY_ENTER:
            model->KeyPress(Key::Enter);
            return;
        case 27:
            model->KeyPress(Key::Escape);
            return;
        case KEY_F(1):
            model->KeyPress(Key::F1);
            return;
        case ' ':
            if (TakesClick(*model, w->cursor)) {
                PointerClick(handle, w->cursor);
            }
            return;
        default:
            break;
    }
    Direction dir;
    switch (key) {
        case KEY_UP:
            dir = Direction::Up;
            break;
        case KEY_DOWN:
            dir = Direction::Down;
            break;
        case KEY_LEFT:
            dir = Direction::Left;
            break;
        case KEY_RIGHT:
            dir = Direction::Right;
            break;
        default:
            return;
    }
    const int next = MoveCursor(LayoutDialog(*model), *model, w->cursor, dir);
    if (next != w->cursor) {
        w->cursor = next;
        Redraw();
    }
}

void TerminalSkin::BoxKey(Box& box, int key) {
    if (box.overlay.kind == Overlay::Kind::MessageBox) {
        if (key == '\r' || key == '\n' || key == KEY_ENTER || key == 27 || key == ' ') {
            box.closed = true;
        }
        return;
    }
    const HelpLayout layout = LayoutHelp(box.overlay.text, box.overlay.version, ScreenSize());
    int& scroll = box.overlay.scroll;
    switch (key) {
        case 27:
        case '\r':
        case '\n':
        case KEY_ENTER:
        case 'q':
        case 'Q':
            box.closed = true;
            return;
        case KEY_UP:
            --scroll;
            break;
        case KEY_DOWN:
            ++scroll;
            break;
        case KEY_PPAGE:
            scroll -= layout.visible;
            break;
        case KEY_NPAGE:
        case ' ':
            scroll += layout.visible;
            break;
        case KEY_HOME:
            scroll = 0;
            break;
        case KEY_END:
            scroll = layout.MaxScroll();
            break;
        default:
            return;
    }
    scroll = std::clamp(scroll, 0, layout.MaxScroll());
    Redraw();
}

void TerminalSkin::HandleMouse() {
    MEVENT event;
    if (getmouse(&event) != OK) {
        return;
    }
    const bool pressed = (event.bstate & BUTTON1_PRESSED) != 0;
    const bool released = (event.bstate & BUTTON1_RELEASED) != 0;
    const bool clicked = (event.bstate & BUTTON1_CLICKED) != 0;
    const CellPos at{event.x, event.y};
    if (!boxes_.empty()) {
        Box& box = *boxes_.back();
        if (box.overlay.kind == Overlay::Kind::MessageBox) {
            const MessageBoxLayout layout =
                LayoutMessageBox(box.overlay.text, box.overlay.caption, ScreenSize());
            const bool onOk = layout.ok.Contains(at);
            if (clicked && onOk) {
                box.closed = true;
            } else if (pressed) {
                box.pressed = onOk;
            } else if (released) {
                box.closed = box.pressed && onOk;
                box.pressed = false;
            }
        } else if ((event.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) != 0) {
            BoxKey(box, (event.bstate & BUTTON4_PRESSED) != 0 ? KEY_UP : KEY_DOWN);
        }
        return;
    }
    Window* w = ActiveWindow();
    ControlModel* model = w != nullptr ? ModelOf(w->handle) : nullptr;
    if (model == nullptr) {
        return;
    }
    const DialogLayout layout = LayoutDialog(*model);
    const CellRect frame = WindowFrame(layout, ScreenSize());
    const int index = ControlAt(layout, *model, {at.col - frame.col - 1, at.row - frame.row - 1});
    const int target = TakesClick(*model, index) ? index : -1;
    if (clicked) {
        w->pressed = -1;
        if (target >= 0) {
            PointerClick(w->handle, target);
        }
    } else if (pressed) {
        w->pressed = target;
    } else if (released) {
        const int down = w->pressed;
        w->pressed = -1;
        // A click is a press and a release on the same control, as on a window's button.
        if (target >= 0 && target == down) {
            PointerClick(w->handle, target);
        }
    }
}

void TerminalSkin::PointerClick(HWND handle, int index) {
    ControlModel* model = ModelOf(handle);
    if (model == nullptr) {
        return;
    }
    model->SetFocus(index);
    if (Window* w = Find(handle)) {
        w->cursor = index;
        Redraw();
    }
    // Last: the handler may destroy the window.
    model->Click(index);
}

// ---- Windows
// ---------------------------------------------------------------------------------------

bool TerminalSkin::OpenWindow(CWnd& window) {
    if (window.Model() == nullptr || !Acquire()) {
        return false;
    }
    windows_.push_back({window.m_hWnd});
    return true;
}

void TerminalSkin::ShowWindow(CWnd& window, bool /*modal*/) {
    Window* w = Find(window.m_hWnd);
    ControlModel* model = window.Model();
    if (w == nullptr || model == nullptr) {
        return;
    }
    w->shown = true;
    if (model->Focus() >= 0) {
        w->cursor = model->Focus();
    }
    if (!TakesClick(*model, w->cursor)) {
        w->cursor = MoveCursor(LayoutDialog(*model), *model, -1, Direction::Down);
    }
    Redraw();
}

void TerminalSkin::CloseWindow(CWnd& window) {
    const auto before = windows_.size();
    std::erase_if(windows_, [&](const Window& w) { return w.handle == window.m_hWnd; });
    if (windows_.size() == before) {
        return;
    }
    Release();
    Redraw();
}

void TerminalSkin::ControlChanged(CWnd& window, int index, unsigned changes) {
    Window* w = Find(window.m_hWnd);
    ControlModel* model = window.Model();
    if (w == nullptr || model == nullptr) {
        return;
    }
    if ((changes & kFocusChanged) != 0 && model->Focus() == index) {
        w->cursor = index;
    }
    // On the screen now: the handler that changed it may block next.
    if (w->shown) {
        Redraw();
    }
}

// ---- Boxes
// -----------------------------------------------------------------------------------------

void TerminalSkin::RunBox(Box& box) {
    Redraw();
    Loop([&box] { return box.closed; });
    std::erase_if(boxes_, [&](const std::unique_ptr<Box>& b) { return b.get() == &box; });
    Release();
    Redraw();
}

int TerminalSkin::ShowMessageBox(CWnd* /*owner*/, const CString& text, const CString& caption,
                                 UINT /*type*/) {
    if (quitting_ || !Acquire()) {
        std::fprintf(stderr, "%s: %s\n", caption.GetString(), text.GetString());
        return IDOK;
    }
    auto box = std::make_unique<Box>();
    box->overlay.kind = Overlay::Kind::MessageBox;
    box->overlay.caption = caption.str();
    box->overlay.text = text.str();
    Box& ref = *box;
    boxes_.push_back(std::move(box));
    RunBox(ref);
    return IDOK;
}

void TerminalSkin::ShowHelp(CWnd* /*owner*/) {
    for (const auto& box : boxes_) {
        if (box->overlay.kind == Overlay::Kind::Help) {
            return;  // open already, under what is open now
        }
    }
    if (quitting_ || !Acquire()) {
        return;
    }
    auto box = std::make_unique<Box>();
    box->overlay.kind = Overlay::Kind::Help;
    box->overlay.caption = std::string(AfxGetAppName()) + " help";
    const char* help = AfxModuleResources().helpText;
    box->overlay.text = help != nullptr ? help : "";
    box->overlay.version = VersionString().str();
    Box& ref = *box;
    boxes_.push_back(std::move(box));
    RunBox(ref);
}

// ---- Window calls
// ------------------------------------------------------------------------------------

bool TerminalSkin::IsIconic(CWnd& /*window*/) {
    return false;
}

RECT TerminalSkin::ClientRect(CWnd& window) {
    return NominalClientRect(window);
}

HDC TerminalSkin::BeginPaint(CWnd& /*window*/) {
    // Nothing to paint on: a context that takes the calls and draws nothing.
    return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x50000));
}

void TerminalSkin::EndPaint(CWnd& /*window*/, HDC /*dc*/) {}

bool TerminalSkin::DrawIcon(HDC /*dc*/, int /*x*/, int /*y*/, const IconResource& /*icon*/) {
    return true;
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
