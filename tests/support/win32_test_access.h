// What only tests look up in the Win32 skin: the dialog manager's window behind a framework
// window, and behind one of its controls.
#pragma once

#include "afxwin32.h"

namespace afx::win32 {

struct Win32TestAccess {
    static HWND WindowHandle(const Win32Skin& skin, HWND window) {
        return skin.WindowHandle(window);
    }
    static HWND ControlHandle(const Win32Skin& skin, HWND window, int index) {
        return skin.ControlHandle(window, index);
    }
};

}  // namespace afx::win32
