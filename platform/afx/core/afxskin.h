// What a presentation (a skin) does for the framework, and what the framework offers skins.
//
// A skin draws each dialog window's ControlModel and feeds the user's input back to it (Click,
// KeyPress, CloseBox, SetFocus); it keeps no control state of its own. It runs the modal loops,
// in which it must deliver posted work and input first and timer ticks (DeliverDueTimer) when
// nothing else waits. Everything runs on the one GUI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "afxresource.h"
#include "afxwin.h"

namespace afx {

class Skin {
  public:
    // Windows it still shows are left without a presentation (destroy them first).
    virtual ~Skin();

    // A dialog's window was made and its model filled from the template: build its presentation,
    // hidden. False when it cannot be shown (the window is then dropped).
    virtual bool OpenWindow(CWnd& window) = 0;
    // After OnInitDialog: show it (modal: blocking the other windows).
    virtual void ShowWindow(CWnd& window, bool modal) = 0;
    // The window is being destroyed: take the presentation down. Can happen from inside one of
    // the window's own input handlers.
    virtual void CloseWindow(CWnd& window) = 0;
    // Controls of the window's model changed (afx::Change bits). They must be on the screen when
    // this returns: the handler that pushed them may block next.
    virtual void ControlChanged(CWnd& window, int index, unsigned changes) = 0;
    // WM_SETICON changed the window's icons (see WindowIcon).
    virtual void IconsChanged(CWnd& /*window*/) {}

    // Runs input, posted work and timer ticks until done() holds. False when nothing is left that
    // could make it hold (a headless loop with no work and no timer).
    virtual bool RunModalLoop(const std::function<bool()>& done) = 0;
    // Something a running modal loop waits for may now hold (a dialog ended or was destroyed).
    virtual void WakeModalLoops() {}
    // The timer table changed: the next due time (NextTimerDue) may have moved.
    virtual void TimersChanged() {}

    // A modal message box owned by `owner` (may be nullptr) with an exclamation icon and one OK
    // button; runs a nested modal loop (timers go on) until it is closed. Returns IDOK.
    virtual int ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                               UINT type) = 0;
    // The help window: ModuleResources::helpText and the version (VersionString).
    virtual void ShowHelp(CWnd* owner) = 0;

    // The window calls of winapi.h.
    virtual bool IsIconic(CWnd& window) = 0;
    virtual RECT ClientRect(CWnd& window) = 0;
    // CPaintDC: a device context for painting the window (during its WM_PAINT), released by
    // EndPaint.
    virtual HDC BeginPaint(CWnd& window) = 0;
    virtual void EndPaint(CWnd& window, HDC dc) = 0;
    virtual void EraseIconBackground(CWnd& /*window*/, HDC /*dc*/) {}
    virtual bool DrawIcon(HDC dc, int x, int y, const IconResource& icon) = 0;
};

// The skin that new windows and message boxes use; returns the one before. Also registers the
// framework's window system with winapi.
Skin* SetSkin(Skin* skin);
Skin* CurrentSkin();

// Message boxes go to the presenter when there is one, else to the skin, else to stderr as
// "<caption>: <text>". Returns the presenter before.
using MessageBoxPresenter =
    std::function<int(const CString& text, const CString& caption, UINT type)>;
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The window skin is a module of its own on Linux (libquorvan-qt.so), loaded only when a window is
// shown, so that the program in a terminal loads no toolkit. The module exports this entry by
// this name: it runs the application object in a window and returns the process's exit code.
using WindowSkinEntry = int (*)(CWinApp* app, int argc, char** argv);
inline constexpr char kWindowSkinEntry[] = "quorvan_run_in_window";

// ---- Timers (Windows' rules, for every skin's loop) ---------------------------------------------

using TimerClock = std::chrono::steady_clock;

// When the next tick falls due, if any timer lives.
std::optional<TimerClock::time_point> NextTimerDue();
// How long a loop may wait from `now` for that tick: whole milliseconds rounded up, so that it
// never wakes before the tick is due, from 0 (due already) to INT_MAX. Empty without a timer.
std::optional<std::chrono::milliseconds> TimeToNextTimer(
    TimerClock::time_point now = TimerClock::now());
// Delivers one tick that is due at `now` (the one due longest), as WM_TIMER to its window; the
// timer's next tick is then due one period after `now`. False when none is due.
bool DeliverDueTimer(TimerClock::time_point now = TimerClock::now());

// ---- Windows, icons, resources
// --------------------------------------------------------------------

// The dialog that owns message boxes: the innermost open one, or nullptr.
CWnd* ActiveWindow();
// The control model of the window behind the handle; nullptr once the window is gone (a skin's
// handler may outlive it).
ControlModel* ModelOf(HWND window);
// The icon WM_SETICON gave the window (ICON_BIG or ICON_SMALL), or nullptr.
HICON WindowIcon(HWND window, int which);
// The icon resource behind a handle from LoadIcon, or nullptr.
const IconResource* IconFromHandle(HICON icon);
// "M.m.p.b" from the module's VersionInfo (empty without one).
CString VersionString();
// For skins without pixels: the client rectangle the dialog would measure in a window, at
// nominal base units (a 4 x 8 dialog-unit cell is 6 x 13 pixels). Empty for a window without a
// model.
RECT NominalClientRect(const CWnd& window);

}  // namespace afx
