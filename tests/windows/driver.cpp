// Drives a running quorvan.exe as a user's tools would, through Win32 calls from a second
// program: one command a line on standard input, one answer a line on standard output ("ok ..."
// or "fail ..."). Commands:
//   window TITLE MS            wait for the visible top-level window of that title
//   count                      how many controls it has
//   text ID | check ID | style ID | class ID      of the first control with that id
//   checks ID N                the check marks of N controls from the one with that id ("0100")
//   focus                      the id of the control that has the keyboard focus
//   wait-focus ID MS           wait until that control has it
//   wait-text ID MS TEXT       wait until the control shows TEXT
//   click ID                   BM_CLICK, without waiting for the handler
//   key VK                     a key press to the window (hex virtual-key code)
//   box MS                     wait for a message box of the program: its caption | text
//   box-ok                     close it with its OK button
//   top MS TITLE               wait for another visible top-level window of the program
//   close-top TITLE            close it (WM_CLOSE)
//   shot FILE                  the window's pixels as a 24-bit BMP
//   closed MS                  wait until the window is gone
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

HWND g_window = nullptr;
HWND g_box = nullptr;
DWORD g_process = 0;

struct Found {
    std::string title;
    HWND hwnd = nullptr;
};

std::string TextOf(HWND hwnd) {
    wchar_t buffer[512] = {};
    // WM_GETTEXT works across processes, as a screen reader reads a control.
    SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, buffer, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

std::string ClassOf(HWND hwnd) {
    char name[128] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

std::vector<HWND> Controls(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND ControlById(int id) {
    for (HWND c : Controls(g_window)) {
        if (GetDlgCtrlID(c) == id) {
            return c;
        }
    }
    return nullptr;
}

template <typename Pred>
bool WaitFor(int ms, Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

HWND FindBox() {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND top, LPARAM data) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(top, &pid);
            if (pid == g_process && top != g_window && IsWindowVisible(top) &&
                ClassOf(top) == "#32770") {
                reinterpret_cast<Search*>(data)->found = top;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string BoxText(HWND box) {
    for (HWND c : Controls(box)) {
        if (ClassOf(c) == "Static" && !TextOf(c).empty()) {
            return TextOf(c);
        }
    }
    return {};
}

bool Shot(const std::string& file) {
    // No control under the pointer: none drawn hot.
    SetCursorPos(0, 0);
    Sleep(300);
    RECT r{};
    GetWindowRect(g_window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
    const DWORD size = stride * static_cast<DWORD>(h);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + size;
    bool ok = false;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        ok = std::fwrite(&header, sizeof header, 1, f) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, 1, size, f) == size;
        std::fclose(f);
    }
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    const auto rest = [&] {
        std::string r;
        std::getline(in >> std::ws, r);
        return r;
    };
    if (cmd == "window") {
        int ms = 0;
        in >> ms;
        const std::string title = rest();
        const bool ok = WaitFor(ms, [&] {
            g_window = FindWindowA(nullptr, title.c_str());
            return g_window != nullptr && IsWindowVisible(g_window);
        });
        if (!ok) {
            return "fail no visible window \"" + title + "\"";
        }
        GetWindowThreadProcessId(g_window, &g_process);
        return "ok";
    }
    if (g_window == nullptr) {
        return "fail no window yet";
    }
    if (cmd == "count") {
        return "ok " + std::to_string(Controls(g_window).size());
    }
    if (cmd == "text" || cmd == "check" || cmd == "style" || cmd == "class") {
        int id = 0;
        in >> id;
        HWND c = ControlById(id);
        if (c == nullptr) {
            return "fail no control " + std::to_string(id);
        }
        if (cmd == "text") {
            return "ok " + TextOf(c);
        }
        if (cmd == "class") {
            return "ok " + ClassOf(c);
        }
        if (cmd == "check") {
            return "ok " + std::to_string(SendMessageW(c, BM_GETCHECK, 0, 0));
        }
        char style[16];
        std::snprintf(style, sizeof style, "%08lX",
                      static_cast<unsigned long>(GetWindowLongW(c, GWL_STYLE)));
        return std::string("ok ") + style;
    }
    if (cmd == "checks") {
        int id = 0;
        int n = 0;
        in >> id >> n;
        std::string marks;
        for (int i = 0; i < n; ++i) {
            HWND c = ControlById(id + i);
            marks += c != nullptr && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? '1' : '0';
        }
        return "ok " + marks;
    }
    if (cmd == "focus" || cmd == "wait-focus") {
        int want = 0;
        int ms = 0;
        in >> want >> ms;
        int seen = 0;
        const bool ok = WaitFor(ms, [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(GetWindowThreadProcessId(g_window, nullptr), &info);
            seen = info.hwndFocus != nullptr ? GetDlgCtrlID(info.hwndFocus) : 0;
            return seen == want;
        });
        if (cmd == "focus") {
            return "ok " + std::to_string(seen);
        }
        return ok ? "ok" : "fail the focus is on " + std::to_string(seen);
    }
    if (cmd == "wait-text") {
        int id = 0;
        int ms = 0;
        in >> id >> ms;
        const std::string want = rest();
        std::string seen;
        const bool ok = WaitFor(ms, [&] {
            HWND c = ControlById(id);
            seen = c != nullptr ? TextOf(c) : "(none)";
            return seen == want;
        });
        return ok ? "ok" : "fail " + std::to_string(id) + " shows \"" + seen + "\"";
    }
    if (cmd == "click") {
        int id = 0;
        in >> id;
        HWND c = ControlById(id);
        if (c == nullptr) {
            return "fail no control " + std::to_string(id);
        }
        // Does not wait for the handler (which may block on the line or open a box), yet a
        // later read cannot overtake it as a posted click could.
        SendMessageCallbackW(c, BM_CLICK, 0, 0, nullptr, 0);
        return "ok";
    }
    if (cmd == "key") {
        unsigned vk = 0;
        in >> std::hex >> vk;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(g_window, nullptr), &info);
        HWND target = info.hwndFocus != nullptr ? info.hwndFocus : g_window;
        PostMessageW(target, WM_KEYDOWN, vk, 1);
        PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
        return "ok";
    }
    if (cmd == "box") {
        int ms = 0;
        in >> ms;
        if (!WaitFor(ms, [] { return (g_box = FindBox()) != nullptr; })) {
            return "fail no message box";
        }
        return "ok " + TextOf(g_box) + " | " + BoxText(g_box);
    }
    if (cmd == "box-ok") {
        HWND box = g_box != nullptr ? g_box : FindBox();
        HWND ok = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
        if (ok == nullptr) {
            ok = box != nullptr ? GetDlgItem(box, IDCANCEL) : nullptr;
        }
        if (ok == nullptr) {
            return "fail no box with OK";
        }
        SendMessageCallbackW(ok, BM_CLICK, 0, 0, nullptr, 0);
        const bool gone = WaitFor(3000, [&] { return !IsWindow(box); });
        g_box = nullptr;
        return gone ? "ok" : "fail the box stayed";
    }
    if (cmd == "top" || cmd == "close-top") {
        int ms = 0;
        if (cmd == "top") {
            in >> ms;
        }
        const std::string title = rest();
        HWND top = nullptr;
        const bool ok = WaitFor(ms, [&] {
            top = FindWindowA(nullptr, title.c_str());
            return top != nullptr && top != g_window && IsWindowVisible(top);
        });
        if (!ok) {
            return "fail no window \"" + title + "\"";
        }
        if (cmd == "close-top") {
            PostMessageW(top, WM_CLOSE, 0, 0);
            return WaitFor(3000, [&] { return !IsWindow(top); }) ? "ok" : "fail it stayed";
        }
        return "ok";
    }
    if (cmd == "shot") {
        return Shot(rest()) ? "ok" : "fail no picture";
    }
    if (cmd == "closed") {
        int ms = 0;
        in >> ms;
        return WaitFor(ms, [] { return !IsWindow(g_window); }) ? "ok" : "fail still open";
    }
    return "fail unknown command " + cmd;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::cout << Run(line) << std::endl;
    }
    return 0;
}
