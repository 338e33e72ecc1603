// The window table, timers, icons and the window system that answers winapi's window calls.

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "afximpl.h"
#include "afxmodel.h"

namespace {

// Holds the process-wide tables of windows, timers, paint contexts and icon handles, and answers
// the framework's window calls from them. Windows are named by handle, and each call looks the
// handle up again, so a closed window is simply not found. A skin's loop asks how long to wait,
// then calls DeliverDueTimer, which sends WM_TIMER to the window's WindowProc; changes to the
// timers are reported back to the skins. The tables have no locking, so they belong to one thread.
struct WindowRecord {
    HWND handle;
    CWnd* window;
    afx::Skin* skin;
    HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
};

// Identified by window and id together, so two windows can use the same id. The list is unsorted;
// the next due entry is searched for.
struct Timer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds period;
    afx::TimerClock::time_point due;
};

// In creation order: the last one is the active window.
std::vector<WindowRecord> g_windows;
// Only ever counts up, by 0x10 per window, so a stale handle does not come to mean a newer window.
std::uintptr_t g_nextHandle = 0x10000;
std::vector<Timer> g_timers;
afx::Skin* g_skin = nullptr;
// Remembers which skin made a context, so drawing and EndPaint reach that skin even if another has
// become current.
struct PaintContext {
    HDC dc;
    afx::Skin* skin;
};
std::vector<PaintContext> g_paintContexts;
// Issued icon handles: one per icon resource, never destroyed.
std::map<UINT, HICON> g_iconHandles;
std::uintptr_t g_nextIcon = 0x20000;

// A null handle matches nothing. The result points into g_windows and is good only until a window
// is registered or unregistered.
WindowRecord* Find(HWND hWnd) {
    for (WindowRecord& r : g_windows) {
        if (r.handle == hWnd && hWnd != nullptr) {
            return &r;
        }
    }
    return nullptr;
}

void TimersChanged() {
    // Every skin that shows a window, and the current one, runs loops that deliver ticks.
    if (g_skin != nullptr) {
        g_skin->TimersChanged();
    }
    // A skin with several windows may be told several times, so its TimersChanged must bear
    // repeats. It must not open or close windows either, since this loop is walking the table.
    for (const WindowRecord& r : g_windows) {
        if (r.skin != nullptr && r.skin != g_skin) {
            r.skin->TimersChanged();
        }
    }
}

// Windows clamps timer periods to at least 10 ms.
constexpr UINT kMinimumPeriodMs = 10;

class FrameworkWindowSystem : public winapi::WindowSystem {
  public:
    // A handle without a record gets no timer and the answer 0. Setting an id the window already
    // uses restarts that timer instead of adding a second. An elapse of 1 becomes a period of 10
    // ms.
    UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse) override {
        if (Find(hWnd) == nullptr) {
            return 0;
        }
        const std::chrono::milliseconds period(std::max(elapse, kMinimumPeriodMs));
        const auto due = afx::TimerClock::now() + period;
        auto it = std::find_if(g_timers.begin(), g_timers.end(),
                               [&](const Timer& t) { return t.window == hWnd && t.id == id; });
        if (it != g_timers.end()) {
            it->period = period;
            it->due = due;
        } else {
            g_timers.push_back({hWnd, id, period, due});
        }
        TimersChanged();
        return id;
    }

    BOOL KillTimer(HWND hWnd, UINT_PTR id) override {
        auto it = std::find_if(g_timers.begin(), g_timers.end(),
                               [&](const Timer& t) { return t.window == hWnd && t.id == id; });
        if (it == g_timers.end()) {
            return FALSE;
        }
        g_timers.erase(it);
        TimersChanged();
        return TRUE;
    }

    LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        // The handler runs before this returns, and its result is the answer; an unknown handle
        // gives 0.
        CWnd* window = CWnd::FromHandle(hWnd);
        return window != nullptr ? window->WindowProc(msg, wParam, lParam) : 0;
    }

    BOOL IsIconic(HWND hWnd) override {
        WindowRecord* r = Find(hWnd);
        return r != nullptr && r->skin != nullptr && r->skin->IsIconic(*r->window) ? TRUE : FALSE;
    }

    int GetSystemMetrics(int index) override { return afx::detail::SystemMetric(index); }

    BOOL GetClientRect(HWND hWnd, LPRECT rect) override {
        WindowRecord* r = Find(hWnd);
        if (r == nullptr || r->skin == nullptr || rect == nullptr) {
            return FALSE;
        }
        *rect = r->skin->ClientRect(*r->window);
        return TRUE;
    }

    BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) override {
        // Handles issued by LoadIcon below map back to a resource that a skin can draw; any other
        // handle is passed to the module's own drawing.
        const afx::IconResource* resource = afx::IconFromHandle(icon);
        if (resource == nullptr) {
            return afx::detail::DrawModuleIcon(hdc, x, y, icon);
        }
        if (hdc == nullptr) {
            return FALSE;
        }
        // A context belongs to the skin whose BeginPaint made it.
        auto it = std::find_if(g_paintContexts.begin(), g_paintContexts.end(),
                               [&](const PaintContext& p) { return p.dc == hdc; });
        if (it == g_paintContexts.end()) {
            return FALSE;
        }
        return it->skin->DrawIcon(hdc, x, y, *resource) ? TRUE : FALSE;
    }

    HICON LoadIcon(HINSTANCE instance, LPCSTR name) override {
        // The icon the module carries, where it carries one; else the framework's own.
        if (HICON icon = afx::detail::LoadModuleIcon(instance, name)) {
            return icon;
        }
        // MAKEINTRESOURCE puts the id in the pointer's value, so name is read as a number and
        // never dereferenced.
        const auto value = reinterpret_cast<std::uintptr_t>(name);
        if (value > 0xFFFF) {
            return nullptr;  // only numeric resource ids
        }
        const UINT id = static_cast<UINT>(value);
        if (afx::FindIcon(id) == nullptr) {
            return nullptr;
        }
        // The first id asked for gets 0x20000, the next new one 0x20010, and asking again returns
        // the same handle.
        auto it = g_iconHandles.find(id);
        if (it == g_iconHandles.end()) {
            it = g_iconHandles.emplace(id, reinterpret_cast<HICON>(g_nextIcon)).first;
            g_nextIcon += 0x10;
        }
        return it->second;
    }
};

FrameworkWindowSystem g_windowSystem;

}  // namespace

namespace afx {

// Windows outlive their skin: their records stay with a null skin, which the lookups check for.
// Its open paint contexts are dropped, so a later EndPaint finds nothing and does not call into
// the dead skin.
Skin::~Skin() {
    for (WindowRecord& r : g_windows) {
        if (r.skin == this) {
            r.skin = nullptr;
        }
    }
    std::erase_if(g_paintContexts, [this](const PaintContext& p) { return p.skin == this; });
    if (g_skin == this) {
        g_skin = nullptr;
    }
}

namespace detail {

winapi::WindowSystem& Windows() {
    return g_windowSystem;
}

// Appending makes the new window the active one.
HWND RegisterWindow(CWnd* window, Skin* skin) {
    InstallWindowSystem();
    const HWND handle = reinterpret_cast<HWND>(g_nextHandle);
    g_nextHandle += 0x10;
    g_windows.push_back({handle, window, skin});
    return handle;
}

// The window's timers go with it, so none is left that could tick for a closed window. Skins are
// told only when a timer was really removed.
void UnregisterWindow(HWND hWnd) {
    const auto before = g_timers.size();
    std::erase_if(g_timers, [&](const Timer& t) { return t.window == hWnd; });
    std::erase_if(g_windows, [&](const WindowRecord& r) { return r.handle == hWnd; });
    if (g_timers.size() != before) {
        TimersChanged();
    }
}

Skin* SkinOf(HWND hWnd) {
    WindowRecord* r = Find(hWnd);
    return r != nullptr ? r->skin : nullptr;
}

// A null context is not recorded, so every entry in the table has one EndPaint to come.
HDC BeginPaint(CWnd& window) {
    Skin* skin = SkinOf(window.m_hWnd);
    if (skin == nullptr) {
        return nullptr;
    }
    HDC dc = skin->BeginPaint(window);
    if (dc != nullptr) {
        g_paintContexts.push_back({dc, skin});
    }
    return dc;
}

void EndPaint(CWnd& window, HDC dc) {
    auto it = std::find_if(g_paintContexts.begin(), g_paintContexts.end(),
                           [&](const PaintContext& p) { return p.dc == dc; });
    if (it == g_paintContexts.end()) {
        return;
    }
    Skin* skin = it->skin;
    // Removed before the skin is called, so ending the same context again finds no entry and does
    // nothing.
    g_paintContexts.erase(it);
    skin->EndPaint(window, dc);
}

HICON SetWindowIcon(HWND hWnd, int which, HICON icon) {
    WindowRecord* r = Find(hWnd);
    if (r == nullptr) {
        return nullptr;
    }
    HICON& slot = r->icons[which == ICON_BIG ? 1 : 0];
    HICON before = slot;
    slot = icon;
    return before;
}

}  // namespace detail

// The skin is not owned here, and the previous one is returned so that it can be restored. Windows
// already open keep the skin they were registered with.
Skin* SetSkin(Skin* skin) {
    detail::InstallWindowSystem();
    Skin* before = g_skin;
    g_skin = skin;
    return before;
}

Skin* CurrentSkin() {
    return g_skin;
}

std::optional<TimerClock::time_point> NextTimerDue() {
    std::optional<TimerClock::time_point> next;
    for (const Timer& t : g_timers) {
        if (!next || t.due < *next) {
            next = t.due;
        }
    }
    return next;
}

std::optional<std::chrono::milliseconds> TimeToNextTimer(TimerClock::time_point now) {
    const auto next = NextTimerDue();
    if (!next) {
        return std::nullopt;
    }
    // Rounded up, since a wait cut from 2.3 to 2 ms would wake the loop before the timer is due.
    // An overdue timer gives 0, and the upper bound keeps the count within an int.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return std::chrono::milliseconds(std::clamp<long long>(wait, 0, INT_MAX));
}

// Delivers at most one tick, the most overdue, and returns false when none is due, so a loop can
// call it until then.
bool DeliverDueTimer(TimerClock::time_point now) {
    auto it = std::min_element(g_timers.begin(), g_timers.end(),
                               [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (it == g_timers.end() || it->due > now) {
        return false;
    }
    // Due again one period after this delivery, never in the past: ticks missed while the
    // thread was busy do not pile up.
    it->due = now + it->period;
    // Copied out because the handler may set or kill timers, which would invalidate the iterator.
    const HWND hWnd = it->window;
    const UINT_PTR id = it->id;
    // Re-armed before the handler runs, so loops nested in the handler tick too.
    TimersChanged();
    if (CWnd* window = CWnd::FromHandle(hWnd)) {
        window->WindowProc(WM_TIMER, id, 0);
    }
    return true;
}

std::size_t LiveTimerCount() {
    return g_timers.size();
}

std::size_t LiveTimerCount(HWND window) {
    return static_cast<std::size_t>(std::count_if(
        g_timers.begin(), g_timers.end(), [&](const Timer& t) { return t.window == window; }));
}

// Closing a nested dialog makes the window registered before it active again; null when none is
// open.
CWnd* ActiveWindow() {
    return g_windows.empty() ? nullptr : g_windows.back().window;
}

ControlModel* ModelOf(HWND window) {
    CWnd* wnd = CWnd::FromHandle(window);
    return wnd != nullptr ? wnd->Model() : nullptr;
}

HICON WindowIcon(HWND window, int which) {
    WindowRecord* r = Find(window);
    return r != nullptr ? r->icons[which == ICON_BIG ? 1 : 0] : nullptr;
}

// Searches by value, so a handle this table did not issue is never dereferenced. The resource is
// looked up afresh and is null if the registered resources no longer have that id.
const IconResource* IconFromHandle(HICON icon) {
    for (const auto& [id, handle] : g_iconHandles) {
        if (handle == icon && icon != nullptr) {
            return FindIcon(id);
        }
    }
    return nullptr;
}

RECT NominalClientRect(const CWnd& window) {
    // Converts dialog units to pixels, a unit being a quarter of the base width and an eighth of
    // the base height. A 200 by 100 template gives 300 by 162. Multiplying first matters, as 6 / 4
    // alone would be cut to 1.
    constexpr int kBaseX = 6;
    constexpr int kBaseY = 13;
    const ControlModel* model = window.Model();
    if (model == nullptr) {
        return RECT{0, 0, 0, 0};
    }
    return RECT{0, 0, model->Dialog().cx * kBaseX / 4, model->Dialog().cy * kBaseY / 8};
}

}  // namespace afx

CWnd* CWnd::FromHandle(HWND hWnd) {
    WindowRecord* r = Find(hWnd);
    return r != nullptr ? r->window : nullptr;
}
