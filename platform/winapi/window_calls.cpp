/*
 * Passes the global window calls on to the one object held in g_system. SetWindowSystem swaps that
 * pointer and hands back the earlier one, so a caller can put it back later. Nothing here deletes
 * the object or guards the pointer with a lock, so the object must outlive its registration. While
 * the pointer is null, the calls return zero or null.
 */
#include "winapi.h"

namespace {
winapi::WindowSystem* g_system = nullptr;
}

namespace winapi {

WindowSystem* SetWindowSystem(WindowSystem* system) {
    WindowSystem* before = g_system;
    g_system = system;
    return before;
}

}  // namespace winapi

// The callback is dropped: the window system gets the window, the id and the interval.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC /*lpTimerFunc*/) {
    return g_system != nullptr ? g_system->SetTimer(hWnd, nIDEvent, uElapse) : 0;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    return g_system != nullptr ? g_system->KillTimer(hWnd, uIDEvent) : FALSE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return g_system != nullptr ? g_system->SendMessage(hWnd, Msg, wParam, lParam) : 0;
}

BOOL IsIconic(HWND hWnd) {
    return g_system != nullptr ? g_system->IsIconic(hWnd) : FALSE;
}

int GetSystemMetrics(int nIndex) {
    return g_system != nullptr ? g_system->GetSystemMetrics(nIndex) : 0;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    return g_system != nullptr ? g_system->GetClientRect(hWnd, lpRect) : FALSE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    return g_system != nullptr ? g_system->DrawIcon(hDC, X, Y, hIcon) : FALSE;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    return g_system != nullptr ? g_system->LoadIcon(hInstance, lpIconName) : nullptr;
}
