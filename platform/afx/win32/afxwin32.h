// The Win32 skin: each dialog window is a real dialog of the Windows dialog manager, made from an
// in-memory template built from the window's model (its dialog units and font). The real controls
// only mirror the ControlModel; clicks and the dialog keys go to the model, which decides. One
// real timer, on a message-only window, drives the model's timers, so they tick inside message
// boxes' loops too and only when no input waits, as Windows delivers WM_TIMER.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "afxskin.h"

namespace afx {
class ControlModel;
}

namespace afx::win32 {

// The model's dialog as a DLGTEMPLATEEX with its controls' present texts, hidden (no WS_VISIBLE)
// so that the skin shows it when OnInitDialog is done. DWORD-aligned words.
std::vector<DWORD> BuildDialogTemplate(const ControlModel& model);

// UTF-8 to UTF-16 (the framework's texts are 8-bit CStrings holding UTF-8).
std::wstring Widen(std::string_view text);

class Win32Skin : public Skin {
  public:
    // Installs itself as the skin while it lives.
    Win32Skin();
    ~Win32Skin() override;
    Win32Skin(const Win32Skin&) = delete;
    Win32Skin& operator=(const Win32Skin&) = delete;

    bool OpenWindow(CWnd& window) override;
    void ShowWindow(CWnd& window, bool modal) override;
    void CloseWindow(CWnd& window) override;
    void ControlChanged(CWnd& window, int index, unsigned changes) override;
    void IconsChanged(CWnd& window) override;
    bool RunModalLoop(const std::function<bool()>& done) override;
    void WakeModalLoops() override;
    void TimersChanged() override;
    int ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                       UINT type) override;
    void ShowHelp(CWnd* owner) override;
    bool IsIconic(CWnd& window) override;
    RECT ClientRect(CWnd& window) override;
    HDC BeginPaint(CWnd& window) override;
    void EndPaint(CWnd& window, HDC dc) override;
    void EraseIconBackground(CWnd& window, HDC dc) override;
    bool DrawIcon(HDC dc, int x, int y, const IconResource& icon) override;

  private:
    // Tests look up the dialog manager's windows behind the framework's too (tests/support).
    friend struct Win32TestAccess;

    struct Window {
        CWnd* wnd = nullptr;
        HWND hwnd = nullptr;
        std::vector<HWND> controls;  // by model index (template order is the z-order)
        PAINTSTRUCT paint{};
        HDC paintDc = nullptr;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK TimerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HelpProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    Window* Find(HWND window) const;
    Window* FindReal(HWND hwnd) const;
    // The dialog manager's window of a framework window, and of one of its controls.
    HWND WindowHandle(HWND window) const;
    HWND ControlHandle(HWND window, int index) const;
    // Tab, Shift+Tab, Enter, Esc and F1 for one of the dialogs: to its model. True when taken.
    bool TakeDialogKey(const MSG& msg);
    void Command(Window& w, UINT id, UINT code, HWND control);
    HICON RealIcon(HICON icon, bool small) const;

    Skin* previous_;
    HWND timerWindow_ = nullptr;
    HWND helpWindow_ = nullptr;
    std::map<HWND, std::unique_ptr<Window>> windows_;
};

}  // namespace afx::win32
