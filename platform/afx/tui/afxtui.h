// The terminal skin: each dialog drawn in character cells with curses, for stations run over SSH.
// The drawing itself is afxtui_render.h; this layer copies it to the terminal (only the cells that
// changed) and turns keys and mouse clicks into the model's input. Tab, Enter, Esc and F1 act as
// in a window; the arrow keys move a cursor over the controls that take a click, and Space
// clicks the one under it. While curses draws on the terminal that is also standard error, what
// goes to standard error is held and written out once the terminal is itself again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "afxskin.h"
#include "afxtui_render.h"

namespace afx::tui {

// Where to draw: the terminal's input and output descriptors (they stay the caller's) and its
// terminfo type (empty: $TERM).
struct Terminal {
    int input = 0;
    int output = 1;
    std::string type;
};

class TerminalSkin : public Skin {
  public:
    // Installs itself as the skin while it lives. Curses starts when the first window or box
    // opens and ends when the last closes, so the terminal is itself again in between.
    TerminalSkin() : TerminalSkin(Terminal{}) {}
    explicit TerminalSkin(Terminal terminal);
    ~TerminalSkin() override;
    TerminalSkin(const TerminalSkin&) = delete;
    TerminalSkin& operator=(const TerminalSkin&) = delete;

    // Why the skin could not draw on that terminal ("<app>: ..."), or empty.
    static std::string Problem(const Terminal& terminal);
    // Whether curses failed to start on it at some point (the reason went to stderr).
    bool Failed() const { return failed_; }

    bool OpenWindow(CWnd& window) override;
    void ShowWindow(CWnd& window, bool modal) override;
    void CloseWindow(CWnd& window) override;
    void ControlChanged(CWnd& window, int index, unsigned changes) override;
    bool RunModalLoop(const std::function<bool()>& done) override;
    int ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                       UINT type) override;
    void ShowHelp(CWnd* owner) override;
    bool IsIconic(CWnd& window) override;
    RECT ClientRect(CWnd& window) override;
    HDC BeginPaint(CWnd& window) override;
    void EndPaint(CWnd& window, HDC dc) override;
    bool DrawIcon(HDC dc, int x, int y, const IconResource& icon) override;

  private:
    // Tests look at the screen as last put on the terminal, and whether curses runs
    // (tests/support).
    friend struct TerminalTestAccess;

    struct Curses;
    struct Window {
        HWND handle = nullptr;
        bool shown = false;
        int cursor = -1;
        int pressed = -1;  // the control a mouse button went down on
    };
    struct Box {
        Overlay overlay;
        bool closed = false;
        bool pressed = false;
    };

    bool Acquire();
    void Release();
    bool Start();
    // A curses screen on the terminal, or nullptr (the reason went to stderr).
    std::unique_ptr<Curses> OpenScreen() const;
    void ArmExitRestore(bool haveModes);
    void Stop();
    // The shown windows and the open boxes, as Render takes them.
    Scene CurrentScene() const;
    void Redraw();
    void Paint(const Grid& grid);
    bool ScreenTooSmall() const;

    // Runs input, then due ticks, until done(); false when nothing can make it hold.
    bool Loop(const std::function<bool()>& done);
    bool ReadKey();
    // Waits for input or the next tick; false when neither can come.
    bool Wait();
    void Abandon();
    // Esc or q on a screen too small for the dialog: the program ends.
    void Quit();
    void HandleKey(int key);
    void HandleMouse();
    void BoxKey(Box& box, int key);
    void WindowKey(HWND handle, int key);
    // A click by the pointer (the mouse, or Space at the cursor): the control takes the focus
    // if it is a tab stop, then the click.
    void PointerClick(HWND handle, int index);
    Window* Find(HWND handle);
    Window* ActiveWindow();
    // Runs a box's modal loop until it is closed.
    void RunBox(Box& box);

    Skin* previous_;
    Terminal terminal_;
    std::unique_ptr<Curses> curses_;
    int users_ = 0;  // open windows and boxes
    bool failed_ = false;
    bool lost_ = false;       // the terminal hung up
    bool abandoned_ = false;  // and everything open was told to close
    bool quitting_ = false;   // the user ended it on a screen too small to show it
    int emptyReads_ = 0;
    std::vector<Window> windows_;
    std::vector<std::unique_ptr<Box>> boxes_;  // innermost last
    Grid shown_;
};

// Puts the terminal of a running skin back as it was before curses, and writes to it what the
// program wrote to standard error meanwhile (held while curses drew there), with async-signal-safe
// calls only: for a program that ends by a signal.
void RestoreTerminalForExit() noexcept;

}  // namespace afx::tui
