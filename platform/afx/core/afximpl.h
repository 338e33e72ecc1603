// Between the framework's own files: the window table; and the timer count tests look at.
#pragma once

#include <string>

#include "afxskin.h"

namespace afx::detail {

// A new handle for the window, shown by `skin`. Handles are never reused, so a stale one stays
// unknown.
HWND RegisterWindow(CWnd* window, Skin* skin);
// Forgets the handle and kills the window's timers.
void UnregisterWindow(HWND hWnd);
// The skin that shows the window (nullptr for an unknown one).
Skin* SkinOf(HWND hWnd);
// CPaintDC: a context from the window's skin, remembered so that DrawIcon finds its skin.
HDC BeginPaint(CWnd& window);
void EndPaint(CWnd& window, HDC dc);
// Stores the icon for ICON_BIG or ICON_SMALL; returns the one before.
HICON SetWindowIcon(HWND hWnd, int which, HICON icon);
// The window system that answers CWnd's window calls (and, on POSIX, winapi's global ones).
winapi::WindowSystem& Windows();

// What differs between the platforms (afxwin_posix.cpp, afxwin_windows.cpp, afxwindows_*.cpp).
// The running executable's path; on POSIX its short name where the path cannot be read.
std::string ExecutablePath();
// On POSIX, winapi's window calls go to Windows(); on Windows they are the system's own.
void InstallWindowSystem();
// GetSystemMetrics: the system's, or a 32-pixel icon where there is no system.
int SystemMetric(int index);
// An icon the framework did not issue: the module's own, drawn by the system (FALSE on POSIX).
BOOL DrawModuleIcon(HDC hdc, int x, int y, HICON icon);
// The icon the module carries (none on POSIX, and none in a Windows program without it: a test).
HICON LoadModuleIcon(HINSTANCE instance, LPCSTR name);

}  // namespace afx::detail

namespace afx {

// The timers that live, of all windows and of one (for tests, through tests/support).
std::size_t LiveTimerCount();
std::size_t LiveTimerCount(HWND window);

}  // namespace afx
