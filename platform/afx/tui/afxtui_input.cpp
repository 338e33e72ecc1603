// The terminal skin's loop and input: waiting for keys or the next tick, the dialog keys, the
// cursor over the controls, the mouse, and the keys of message boxes and the help.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "afxmodel.h"
#include "afxtui.h"

// Last: curses defines macros that the framework's headers must not meet.
#include "afxtui_curses.h"

namespace afx::tui {

namespace {

// Input that poll() reports but curses cannot read, this often in a row: the terminal is gone.
constexpr int kMaxEmptyReads = 100;

}  // namespace

// ---- The loop -----------------------------------------------------------------------------------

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

// ---- Input --------------------------------------------------------------------------------------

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
    const int next = MoveCursor(LayoutFor(*model, ScreenSize()), *model, w->cursor, dir);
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
    const DialogLayout layout = LayoutFor(*model, ScreenSize());
    const CellPos client = ClientOrigin(layout, ScreenSize());
    const int index = ControlAt(layout, *model, {at.col - client.col, at.row - client.row});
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
}  // namespace afx::tui
