// A bare Win32 dialog of the utility's template, for the start-up benchmark: the same in-memory
// template, font, icon and manifest, shown by the dialog manager with no framework behind it.
#include <windows.h>

#include "afxmodel.h"
#include "afxwin32.h"
#include "quorvan_resources.h"
#include "resource.h"

namespace {

INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
    switch (msg) {
        case WM_INITDIALOG: {
            HINSTANCE module = GetModuleHandleW(nullptr);
            HICON icon = LoadIconW(module, MAKEINTRESOURCEW(IDR_MAINFRAME));
            SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            RECT frame{};
            GetWindowRect(hwnd, &frame);
            SetWindowPos(hwnd, nullptr,
                         (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hwnd, LOWORD(wParam));
            }
            return TRUE;
        case WM_CLOSE:
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int main() {
    afx::RegisterModuleResources(QuorvanResources());
    const afx::DialogTemplate* dialog = afx::FindDialogTemplate(IDD_QUORVAN_DIALOG);
    if (dialog == nullptr) {
        return 1;
    }
    const afx::ControlModel model(*dialog);
    std::vector<DWORD> data = afx::win32::BuildDialogTemplate(model);
    // The template as a resource compiler writes it: visible from the start.
    data[3] |= WS_VISIBLE;
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                            reinterpret_cast<LPCDLGTEMPLATEW>(data.data()), nullptr, &Proc, 0);
    return 0;
}
