// The terminal skin's windows and boxes: which dialogs it shows, its message boxes and the help,
// and the window calls. The screen is afxtui_screen.cpp, the loop and input afxtui_input.cpp.
#include "afxtui.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "afxmodel.h"
#include "afxtext.h"

// Last: the screen's curses (the destructor ends it).
#include "afxtui_curses.h"

namespace afx::tui {

namespace {

// What the keys and the mouse do on this skin's screen (afxtui_input.cpp).
constexpr KeyHelp kKeys[] = {
    {"Tab, Shift+Tab", "move the focus over Exit, Auto Port and Save"},
    {"arrow keys", "move the cursor (underlined) over every control that takes a click"},
    {"Space", "clicks the control under the cursor"},
    {"Enter", "clicks the focused button (Exit is the default)"},
    {"Esc", "ends the program"},
    {"F1", "help"},
    {"mouse", "clicks the control it is on, where the terminal reports clicks"},
};

}  // namespace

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
// ---- Curses on and off --------------------------------------------------------------------------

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

// ---- Windows ------------------------------------------------------------------------------------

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
        w->cursor = MoveCursor(LayoutFor(*model, ScreenSize()), *model, -1, Direction::Down);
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

// ---- Boxes --------------------------------------------------------------------------------------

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
    box->overlay.text = WithKeys(help != nullptr ? help : "", kKeys);
    box->overlay.version = VersionString().str();
    Box& ref = *box;
    boxes_.push_back(std::move(box));
    RunBox(ref);
}

// ---- Window calls -------------------------------------------------------------------------------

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
}  // namespace afx::tui
