// The Win32 skin: its dialogs on the dialog manager, the dialog keys and clicks to the models,
// the modal loop and the one real timer, message boxes, the help window and painting. The
// template and the texts' conversions are afxwin32_template.cpp.
#include "afxwin32.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>

#include "afxmodel.h"
#include "afxtext.h"

namespace afx::win32 {

namespace {

constexpr wchar_t kTimerClass[] = L"QuorvanAfxTimer";
constexpr wchar_t kHelpClass[] = L"QuorvanAfxHelp";
constexpr UINT_PTR kTimerId = 1;
constexpr int kHelpEditId = 100;

// What the keys do in this skin's dialogs (TakeDialogKey; the buttons' own Space; the system
// menu's Alt+F4).
constexpr KeyHelp kKeys[] = {
    {"Tab, Shift+Tab", "move the focus over Exit, Auto Port and Save"},
    {"Space", "clicks the focused button"},
    {"Enter", "clicks the focused button (Exit is the default)"},
    {"Esc", "ends the program"},
    {"F1", "help"},
    {"Alt+F4, the close box", "end the program, as Esc"},
};

HINSTANCE Module() {
    return GetModuleHandleW(nullptr);
}

}  // namespace

// ---- The skin ----------------------------------------------------------------------------------

Win32Skin::Win32Skin() : previous_(SetSkin(this)) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW timerClass{};
    timerClass.cbSize = sizeof timerClass;
    timerClass.lpfnWndProc = &Win32Skin::TimerProc;
    timerClass.hInstance = Module();
    timerClass.lpszClassName = kTimerClass;
    RegisterClassExW(&timerClass);
    timerWindow_ = CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   Module(), nullptr);

    WNDCLASSEXW helpClass{};
    helpClass.cbSize = sizeof helpClass;
    helpClass.lpfnWndProc = &Win32Skin::HelpProc;
    helpClass.hInstance = Module();
    helpClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    helpClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    helpClass.lpszClassName = kHelpClass;
    RegisterClassExW(&helpClass);
}

Win32Skin::~Win32Skin() {
    if (helpWindow_ != nullptr) {
        DestroyWindow(helpWindow_);
    }
    for (auto& [handle, w] : windows_) {
        SetWindowLongPtrW(w->hwnd, DWLP_USER, 0);
        DestroyWindow(w->hwnd);
    }
    windows_.clear();
    if (timerWindow_ != nullptr) {
        DestroyWindow(timerWindow_);
    }
    SetSkin(previous_);
}

Win32Skin::Window* Win32Skin::Find(HWND window) const {
    const auto it = windows_.find(window);
    return it != windows_.end() ? it->second.get() : nullptr;
}

Win32Skin::Window* Win32Skin::FindReal(HWND hwnd) const {
    for (const auto& [handle, w] : windows_) {
        if (w->hwnd == hwnd || IsChild(w->hwnd, hwnd)) {
            return w.get();
        }
    }
    return nullptr;
}

HWND Win32Skin::WindowHandle(HWND window) const {
    const Window* w = Find(window);
    return w != nullptr ? w->hwnd : nullptr;
}

HWND Win32Skin::ControlHandle(HWND window, int index) const {
    const Window* w = Find(window);
    if (w == nullptr || index < 0 || index >= static_cast<int>(w->controls.size())) {
        return nullptr;
    }
    return w->controls[static_cast<std::size_t>(index)];
}

bool Win32Skin::OpenWindow(CWnd& window) {
    const ControlModel* model = window.Model();
    if (model == nullptr) {
        return false;
    }
    auto record = std::make_unique<Window>();
    record->wnd = &window;
    const std::vector<DWORD> dialog = BuildDialogTemplate(*model);
    const HWND hwnd = CreateDialogIndirectParamW(
        Module(), reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), nullptr, &Win32Skin::DialogProc,
        reinterpret_cast<LPARAM>(record.get()));
    if (hwnd == nullptr) {
        return false;
    }
    record->hwnd = hwnd;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        record->controls.push_back(child);
    }
    if (static_cast<int>(record->controls.size()) != model->Count()) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        DestroyWindow(hwnd);
        return false;
    }
    windows_[window.m_hWnd] = std::move(record);
    return true;
}

void Win32Skin::ShowWindow(CWnd& window, bool /*modal*/) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr) {
        return;
    }
    // Position 0, 0 and no centring style: the framework centres the dialog on the screen.
    RECT frame{};
    RECT work{};
    GetWindowRect(w->hwnd, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(w->hwnd, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(w->hwnd, SW_SHOW);
    SetForegroundWindow(w->hwnd);
    const int focus = window.Model() != nullptr ? window.Model()->Focus() : -1;
    if (HWND control = ControlHandle(window.m_hWnd, focus)) {
        SendMessageW(w->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
    UpdateWindow(w->hwnd);
}

void Win32Skin::CloseWindow(CWnd& window) {
    const auto it = windows_.find(window.m_hWnd);
    if (it == windows_.end()) {
        return;
    }
    // Taken out first: destroying can run from inside the window's own dialog procedure.
    const std::unique_ptr<Window> w = std::move(it->second);
    windows_.erase(it);
    SetWindowLongPtrW(w->hwnd, DWLP_USER, 0);
    DestroyWindow(w->hwnd);
}

void Win32Skin::ControlChanged(CWnd& window, int index, unsigned changes) {
    Window* w = Find(window.m_hWnd);
    const ControlModel* model = window.Model();
    HWND control = ControlHandle(window.m_hWnd, index);
    if (w == nullptr || model == nullptr || control == nullptr) {
        return;
    }
    if ((changes & kTextChanged) != 0) {
        SetWindowTextW(control, Widen(model->Text(index)).c_str());
    }
    if ((changes & kCheckChanged) != 0) {
        SendMessageW(control, BM_SETCHECK, model->IsChecked(index) ? BST_CHECKED : BST_UNCHECKED,
                     0);
    }
    if ((changes & kEnableChanged) != 0) {
        EnableWindow(control, model->IsEnabled(index) ? TRUE : FALSE);
    }
    if ((changes & kFocusChanged) != 0 && model->Focus() == index && GetFocus() != control) {
        // Through the dialog manager, which moves the default-button look along.
        SendMessageW(w->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
    // On the screen now: the handler that changed it may block on the serial line next. (Before
    // the window is shown, its first painting draws everything anyway.)
    if (IsWindowVisible(w->hwnd)) {
        UpdateWindow(control);
    }
}

HICON Win32Skin::RealIcon(HICON icon, bool small) const {
    // A framework handle stands for the module's icon of that id.
    UINT id = 0;
    if (const IconResource* resource = IconFromHandle(icon)) {
        id = resource->id;
    } else {
        for (const IconResource* r : AfxModuleResources().icons) {
            if (r != nullptr && icon != nullptr &&
                LoadIconW(Module(), MAKEINTRESOURCEW(r->id)) == icon) {
                id = r->id;
            }
        }
    }
    if (id == 0) {
        return icon;
    }
    // The image of the group that fits the size best, not the large one shrunk.
    const int cx = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
    const int cy = GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
    return static_cast<HICON>(
        LoadImageW(Module(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_SHARED));
}

void Win32Skin::IconsChanged(CWnd& window) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr) {
        return;
    }
    for (const int which : {ICON_BIG, ICON_SMALL}) {
        HICON icon = RealIcon(WindowIcon(window.m_hWnd, which), which == ICON_SMALL);
        SendMessageW(w->hwnd, WM_SETICON, static_cast<WPARAM>(which),
                     reinterpret_cast<LPARAM>(icon));
    }
}

bool Win32Skin::TakeDialogKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) {
        return false;
    }
    Window* w = FindReal(msg.hwnd);
    if (w == nullptr || w->wnd->Model() == nullptr || !IsWindowEnabled(w->hwnd)) {
        return false;
    }
    Key key{};
    switch (msg.wParam) {
        case VK_TAB:
            key = (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? Key::ShiftTab : Key::Tab;
            break;
        case VK_RETURN:
            key = Key::Enter;
            break;
        case VK_ESCAPE:
            key = Key::Escape;
            break;
        case VK_F1:
            key = Key::F1;
            break;
        default:
            return false;
    }
    // The model may go with the window inside the handler: nothing of it is used afterwards.
    w->wnd->Model()->KeyPress(key);
    return true;
}

bool Win32Skin::RunModalLoop(const std::function<bool()>& done) {
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside this one
            return true;
        }
        if (got < 0) {
            return false;
        }
        if (TakeDialogKey(msg)) {
            continue;
        }
        if (helpWindow_ != nullptr && IsDialogMessageW(helpWindow_, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void Win32Skin::WakeModalLoops() {
    if (timerWindow_ != nullptr) {
        PostMessageW(timerWindow_, WM_NULL, 0, 0);
    }
}

void Win32Skin::TimersChanged() {
    if (timerWindow_ == nullptr) {
        return;
    }
    const std::optional<TimerClock::time_point> due = NextTimerDue();
    if (!due) {
        KillTimer(timerWindow_, kTimerId);
        return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*due - TimerClock::now()).count();
    const UINT ms = static_cast<UINT>(std::clamp<long long>(wait, USER_TIMER_MINIMUM, 0x7FFFFFFF));
    SetTimer(timerWindow_, kTimerId, ms, nullptr);
}

LRESULT CALLBACK Win32Skin::TimerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER && wParam == kTimerId) {
        // Windows hands out WM_TIMER only when no other message waits: input goes first. One
        // tick a message, so input that comes during a handler is taken before the next.
        if (!DeliverDueTimer()) {
            if (auto* skin = dynamic_cast<Win32Skin*>(CurrentSkin())) {
                skin->TimersChanged();
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void Win32Skin::Command(Window& w, UINT id, UINT code, HWND control) {
    ControlModel* model = w.wnd->Model();
    if (model == nullptr) {
        return;
    }
    if (control == nullptr) {
        // The dialog manager's own commands: the close box and the system menu end as IDCANCEL.
        if (id == IDCANCEL) {
            model->CloseBox();
        }
        return;
    }
    if (code != BN_CLICKED) {
        return;
    }
    const auto it = std::find(w.controls.begin(), w.controls.end(), control);
    if (it == w.controls.end()) {
        return;
    }
    const int index = static_cast<int>(it - w.controls.begin());
    if (GetFocus() == control && model->IsTabStop(index)) {
        model->SetFocus(index);
    }
    model->Click(index);
}

INT_PTR CALLBACK Win32Skin::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return FALSE;  // the focus is the model's
    }
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (w == nullptr || w->wnd == nullptr) {
        return FALSE;
    }
    // Each branch hands over to the framework last: the window may be gone when it returns.
    switch (msg) {
        case WM_COMMAND: {
            auto* skin = dynamic_cast<Win32Skin*>(CurrentSkin());
            if (skin != nullptr) {
                skin->Command(*w, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            }
            return TRUE;
        }
        case WM_CLOSE:
            if (ControlModel* model = w->wnd->Model()) {
                model->CloseBox();
            }
            return TRUE;
        case WM_HELP:
            if (ControlModel* model = w->wnd->Model()) {
                model->KeyPress(Key::F1);
            }
            return TRUE;
        case WM_PAINT: {
            CWnd* wnd = w->wnd;
            wnd->WindowProc(WM_PAINT, 0, 0);
            // A handler that did not paint must not leave the window asking again; its controls
            // paint themselves (a plain ValidateRect would take their paint away too).
            RedrawWindow(hwnd, nullptr, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
            return TRUE;
        }
        case WM_QUERYDRAGICON:
            return static_cast<INT_PTR>(w->wnd->WindowProc(WM_QUERYDRAGICON, 0, 0));
        default:
            return FALSE;
    }
}

void Win32Skin::EraseIconBackground(CWnd& window, HDC dc) {
    if (Window* w = Find(window.m_hWnd)) {
        DefWindowProcW(w->hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    }
}

int Win32Skin::ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                              UINT /*type*/) {
    const Window* w = owner != nullptr ? Find(owner->m_hWnd) : nullptr;
    HWND parent = w != nullptr && IsWindowVisible(w->hwnd) ? w->hwnd : nullptr;
    // The framework's look for every box: the exclamation icon and one OK.
    MessageBoxW(parent, Widen(text.str()).c_str(), Widen(caption.str()).c_str(),
                MB_OK | MB_ICONEXCLAMATION);
    return IDOK;
}

LRESULT CALLBACK Win32Skin::HelpProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SIZE:
            MoveWindow(GetDlgItem(hwnd, kHelpEditId), 8, 8, std::max(0, LOWORD(lParam) - 16),
                       std::max(0, HIWORD(lParam) - 16), TRUE);
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (auto* skin = dynamic_cast<Win32Skin*>(CurrentSkin())) {
                if (skin->helpWindow_ == hwnd) {
                    skin->helpWindow_ = nullptr;
                }
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void Win32Skin::ShowHelp(CWnd* owner) {
    if (helpWindow_ != nullptr) {
        ::ShowWindow(helpWindow_, SW_SHOWNORMAL);
        SetForegroundWindow(helpWindow_);
        return;
    }
    const Window* w = owner != nullptr ? Find(owner->m_hWnd) : nullptr;
    const std::wstring title = Widen(std::string(AfxGetAppName()) + " help");
    // Not modal: the dialog stays usable beside it; owned by it, so it goes with it.
    helpWindow_ = CreateWindowExW(0, kHelpClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 560, 480, w != nullptr ? w->hwnd : nullptr,
                                  nullptr, Module(), nullptr);
    if (helpWindow_ == nullptr) {
        return;
    }
    const char* html = AfxModuleResources().helpText;
    // Not wrapped (the edit control wraps), list items under "  - ", cells apart by a tab, and
    // CR LF after each line, as an edit control wants them.
    std::string text;
    for (const std::string& line :
         HelpLines(WithKeys(html != nullptr ? html : "", kKeys), {0, "  - ", true})) {
        text += line + "\r\n";
    }
    if (const CString version = VersionString(); !version.IsEmpty()) {
        text += "\r\nVersion " + version.str() + "\r\n";
    }
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", Widen(text).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                    ES_READONLY | ES_AUTOVSCROLL,
                                0, 0, 0, 0, helpWindow_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHelpEditId)),
                                Module(), nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
    RECT client{};
    GetClientRect(helpWindow_, &client);
    SendMessageW(helpWindow_, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    ::ShowWindow(helpWindow_, SW_SHOW);
    SetFocus(edit);
}

bool Win32Skin::IsIconic(CWnd& window) {
    const Window* w = Find(window.m_hWnd);
    return w != nullptr && ::IsIconic(w->hwnd) != FALSE;
}

RECT Win32Skin::ClientRect(CWnd& window) {
    RECT rect{0, 0, 0, 0};
    if (const Window* w = Find(window.m_hWnd)) {
        ::GetClientRect(w->hwnd, &rect);
    }
    return rect;
}

HDC Win32Skin::BeginPaint(CWnd& window) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr || w->paintDc != nullptr) {
        return nullptr;
    }
    w->paintDc = ::BeginPaint(w->hwnd, &w->paint);
    return w->paintDc;
}

void Win32Skin::EndPaint(CWnd& window, HDC dc) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr || w->paintDc != dc) {
        return;
    }
    ::EndPaint(w->hwnd, &w->paint);
    w->paintDc = nullptr;
}

bool Win32Skin::DrawIcon(HDC dc, int x, int y, const IconResource& icon) {
    HICON real = LoadIconW(Module(), MAKEINTRESOURCEW(icon.id));
    return real != nullptr && ::DrawIcon(dc, x, y, real) != FALSE;
}

}  // namespace afx::win32
