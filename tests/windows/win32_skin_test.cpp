// The Win32 skin on real windows (under Wine): the framework's test dialog made by the dialog
// manager from the model's template, and the model and the real controls kept as one.
//
// windows.h comes first here on purpose: the framework's members named like its -A macros
// (SendMessage, LoadIcon, DispatchMessage) must survive it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxwin32.h"
#include "test_dialog.h"
#include "win32_test_access.h"

namespace {

using namespace testdialog;
using Clock = std::chrono::steady_clock;

// Converts UTF-16 to UTF-8 in two calls: the first, without a buffer, returns the number of bytes,
// and the second fills a string of that size. The length is passed in, so no terminator is
// counted.
std::string Narrow(std::wstring_view text) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// Text longer than 255 characters is cut to fit the buffer, terminator included. The help text is
// therefore read another way, by its own length.
std::string TextOf(HWND hwnd) {
    wchar_t buffer[256] = {};
    GetWindowTextW(hwnd, buffer, 256);
    return Narrow(buffer);
}

std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// A message box of this thread (a dialog-class window other than `dialog`), or nullptr.
HWND MessageBoxOf(HWND dialog) {
    // The callback must be a plain function pointer, so the lambda can capture nothing. What it
    // needs and what it finds travel in this struct, through the LPARAM.
    struct Search {
        HWND dialog;
        HWND found;
    } search{dialog, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND top, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (top != s->dialog && IsWindowVisible(top) && ClassOf(top) == "#32770") {
                s->found = top;
                // FALSE ends the enumeration at the first match; TRUE goes on to the next window.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Each test gets a fresh modeless dialog, with its real window in `window` and the framework's
// view of it in `model`. Tests change one side and check the other. Sent messages are finished on
// return; posted ones need RunUntil to be handled.
class Win32Skin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::CreateModeless(dlg));
        window = afx::win32::Win32TestAccess::WindowHandle(skin, dlg.GetSafeHwnd());
        ASSERT_NE(window, nullptr);
        model = dlg.Model();
    }
    HWND Control(int index) {
        return afx::win32::Win32TestAccess::ControlHandle(skin, dlg.GetSafeHwnd(), index);
    }
    // Runs the skin's loop until done() holds or two seconds have gone.
    bool RunUntil(const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::seconds(2);
        // The timer gives the loop a message every 20 ms, so the deadline is noticed even when
        // nothing else arrives.
        dlg.SetTimer(99, 20);
        skin.RunModalLoop([&] { return done() || Clock::now() > until; });
        dlg.KillTimer(99);
        // The condition is asked once more, so a timeout returns false. It can be called many
        // times and should change nothing.
        return done();
    }
    // Posts the key where a keyboard would send it, to the focused window, or to the dialog if
    // none has the focus. It is posted, not sent, so that it passes through the message loop,
    // where dialog keys are handled; nothing happens before the next RunUntil.
    void PostKey(UINT vk) {
        HWND target = GetFocus() != nullptr ? GetFocus() : window;
        PostMessageW(target, WM_KEYDOWN, vk, 1);
    }

    // Declared before the dialog, so the skin is built first and destroyed last.
    afx::win32::Win32Skin skin;
    TestDialog dlg;
    HWND window = nullptr;
    afx::ControlModel* model = nullptr;
};

TEST_F(Win32Skin, TheDialogManagerMakesTheTemplate) {
    EXPECT_EQ(TextOf(window), "Test switch");
    EXPECT_TRUE(IsWindowVisible(window));
    int n = 0;
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        ++n;
    }
    ASSERT_EQ(n, kControlCount);
    const struct {
        int index;
        const char* cls;
        DWORD kind;  // the low style bits
    } kinds[] = {
        {iExit, "Button", BS_DEFPUSHBUTTON}, {iSearch, "Button", BS_PUSHBUTTON},
        {iModeBox, "Button", BS_GROUPBOX},   {iModeA, "Button", BS_AUTORADIOBUTTON},
        {iModeLabel, "Static", SS_LEFT},     {iTitle, "Static", SS_CENTER},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(ClassOf(Control(k.index)), k.cls);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(Control(k.index), GWL_STYLE));
        // The low four bits hold the kind, for example 9 for BS_AUTORADIOBUTTON. The mask drops
        // flags such as WS_GROUP and WS_DISABLED, which are compared below.
        EXPECT_EQ(style & 0x0F, k.kind);
    }
    for (int i = 0; i < kControlCount; ++i) {
        SCOPED_TRACE(i);
        const afx::ControlTemplate& t = model->Source(i);
        HWND c = Control(i);
        EXPECT_EQ(GetDlgCtrlID(c), t.id);
        EXPECT_EQ(TextOf(c), t.text);
        EXPECT_EQ(IsWindowEnabled(c) != FALSE, (t.style & WS_DISABLED) == 0);
        EXPECT_EQ((GetWindowLongW(c, GWL_STYLE) & WS_GROUP) != 0, (t.style & WS_GROUP) != 0);
        // The template's dialog units, converted by the dialog's own font (place and size each).
        RECT place{t.x, t.y, t.cx, t.cy};
        MapDialogRect(window, &place);
        RECT got{};
        GetWindowRect(c, &got);
        // GetWindowRect gives screen coordinates. The rectangle is mapped as two points into the
        // dialog's client area, the space the template's positions are in.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, place.left);
        EXPECT_EQ(got.top, place.top);
        EXPECT_EQ(got.right - got.left, place.right);
        EXPECT_EQ(got.bottom - got.top, place.bottom);
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(Narrow(font.lfFaceName), "MS Sans Serif");
    // The framework's members, whatever windows.h defines: a sent message, an icon.
    EXPECT_NE(App().LoadIcon(kIconId), nullptr);
    EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), 0);
}

TEST_F(Win32Skin, ModelChangesReachTheControls) {
    dlg.status = "Busy";
    dlg.mode = 2;
    dlg.band1 = 1;
    // FALSE carries the members to the controls; TRUE, used in the click test, reads them back. A
    // radio member is the index in its group: mode 2 checks the third button, and -1 below checks
    // none.
    dlg.UpdateData(FALSE);
    EXPECT_EQ(TextOf(Control(iStatus)), "Busy");
    EXPECT_EQ(SendMessageW(Control(iModeA), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(Control(iModeC), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(Control(iBand1b), BM_GETCHECK, 0, 0), BST_CHECKED);
    dlg.mode = -1;
    dlg.UpdateData(FALSE);
    EXPECT_EQ(SendMessageW(Control(iModeC), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    testsupport::SetEnabled(*model, iSearch, false);
    EXPECT_FALSE(IsWindowEnabled(Control(iSearch)));
    model->SetFocus(iAbout);
    EXPECT_EQ(GetFocus(), Control(iAbout));
}

TEST_F(Win32Skin, ClicksGoToTheModelAndToTheHandlers) {
    SendMessageW(Control(iModeB), BM_CLICK, 0, 0);
    SendMessageW(Control(iBand2b), BM_CLICK, 0, 0);
    SendMessageW(Control(iBand2), BM_CLICK, 0, 0);
    SendMessageW(Control(iLocked), BM_CLICK, 0, 0);  // disabled: nothing
    // Three entries for four clicks: the disabled button reports nothing.
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{kModeB, kBand2b, kBand2}));
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.mode, 1);
    EXPECT_EQ(dlg.band1, -1);
    // The second click in this group took the check from iBand2b, so the index is 0. No button of
    // the first band was clicked, so band1 is still -1.
    EXPECT_EQ(dlg.band2, 0);
    EXPECT_EQ(SendMessageW(Control(iBand2b), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(Control(iExit), BM_CLICK, 0, 0);
    EXPECT_TRUE(testsupport::HasEnded(dlg));
    EXPECT_EQ(testsupport::EndResult(dlg), IDOK);
}

TEST_F(Win32Skin, DialogKeysGoToTheModel) {
    EXPECT_EQ(model->Focus(), iExit);
    PostKey(VK_TAB);
    EXPECT_TRUE(RunUntil([&] { return model->Focus() == iSearch; }));
    EXPECT_EQ(GetFocus(), Control(iSearch));
    PostKey(VK_RETURN);  // on a push button: that button
    EXPECT_TRUE(RunUntil([&] { return !dlg.clicked.empty(); }));
    // Enter went to the focused Search button and not to Exit, although Exit has the default
    // button style.
    EXPECT_EQ(dlg.clicked, std::vector<UINT>{kSearch});

    const std::string helpTitle = std::string(AfxGetAppName()) + " help";
    PostKey(VK_F1);
    // The wait ends while the help is still open, so the help window must not hold up the dialog's
    // loop.
    EXPECT_TRUE(RunUntil([&] { return FindWindowA(nullptr, helpTitle.c_str()) != nullptr; }));
    SendMessageW(FindWindowA(nullptr, helpTitle.c_str()), WM_CLOSE, 0, 0);
    EXPECT_EQ(FindWindowA(nullptr, helpTitle.c_str()), nullptr);

    PostKey(VK_ESCAPE);
    EXPECT_TRUE(RunUntil([&] { return testsupport::HasEnded(dlg); }));
    EXPECT_EQ(testsupport::EndResult(dlg), IDCANCEL);
}

// What the help says of Space and the arrow keys: Space is the focused button's own (down and up
// click it); the arrows are no dialog keys here, so the focus stays where Tab put it.
TEST_F(Win32Skin, SpaceClicksTheFocusedButtonAndTheArrowsMoveNothing) {
    PostKey(VK_TAB);
    EXPECT_TRUE(RunUntil([&] { return model->Focus() == iSearch; }));
    PostKey(VK_SPACE);
    // The key-up's lParam has bits 30 and 31 set, as for a key that was down and is now released,
    // with a repeat count of 1.
    PostMessageW(GetFocus(), WM_KEYUP, VK_SPACE, 0xC0000001);
    EXPECT_TRUE(RunUntil([&] { return !dlg.clicked.empty(); }));
    EXPECT_EQ(dlg.clicked, std::vector<UINT>{kSearch});
    // Posted messages are handled in order, so both arrows come before the Tab.
    for (const UINT vk : {VK_DOWN, VK_RIGHT, VK_TAB}) {
        PostKey(vk);
    }
    EXPECT_TRUE(RunUntil([&] { return model->Focus() != iSearch; }));
    EXPECT_EQ(model->Focus(), iAbout);  // one step, the Tab's
    EXPECT_EQ(GetFocus(), Control(iAbout));
}

// The help window lists this skin's keys after the text, and the version once.
TEST_F(Win32Skin, HelpListsTheKeysAndTheVersionOnce) {
    const std::string helpTitle = std::string(AfxGetAppName()) + " help";
    PostKey(VK_F1);
    ASSERT_TRUE(RunUntil([&] { return FindWindowA(nullptr, helpTitle.c_str()) != nullptr; }));
    HWND help = FindWindowA(nullptr, helpTitle.c_str());
    HWND edit = GetWindow(help, GW_CHILD);
    // One more character than the text, for the terminator GetWindowTextW writes. Narrow is given
    // c_str(), so it stops before that terminator.
    std::wstring wide(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    GetWindowTextW(edit, wide.data(), static_cast<int>(wide.size()));
    const std::string text = Narrow(wide.c_str());
    EXPECT_NE(text.find("Pick an antenna"), std::string::npos) << text;
    for (const char* key : {"Tab, Shift+Tab\tmove the focus", "Space\tclicks the focused button",
                            "Enter\tclicks the focused button", "Esc\tends the program", "F1\thelp",
                            "Alt+F4, the close box\tend the program"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
    }
    EXPECT_EQ(text.find("arrow"), std::string::npos) << text;
    EXPECT_NE(text.find("Version 1.0.0.1"), std::string::npos) << text;
    // The first and last match are at the same place only if there is one match. The check above
    // is needed too: with no match at all, both would be npos and equal.
    EXPECT_EQ(text.find("1.0.0.1"), text.rfind("1.0.0.1")) << text;
    SendMessageW(help, WM_CLOSE, 0, 0);
}

TEST_F(Win32Skin, TheCloseBoxEndsWithCancel) {
    // The message is sent, so the dialog has ended by the time the call returns and no loop has to
    // run.
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(testsupport::HasEnded(dlg));
    EXPECT_EQ(testsupport::EndResult(dlg), IDCANCEL);
}

// Alt+F4 on the focused button: the system's close, as the help says.
TEST_F(Win32Skin, AltF4EndsWithCancel) {
    PostMessageW(GetFocus(), WM_SYSKEYDOWN, VK_F4, 0x20000001);  // bit 29: Alt held
    EXPECT_TRUE(RunUntil([&] { return testsupport::HasEnded(dlg); }));
    EXPECT_EQ(testsupport::EndResult(dlg), IDCANCEL);
}

// AfxMessageBox does not return until its box is closed, so the timer handler has to close it from
// inside the box's own message loop. If timers stopped while a box is open, the test would hang
// there.
TEST_F(Win32Skin, TimersTickInsideAMessageBox) {
    std::string caption;
    std::string text;
    int ticks = 0;
    dlg.onTimer = [&](UINT id) {
        // The count goes up only for timer 1, because the id is tested first. Every tick but the
        // third returns here.
        if (id != 1 || ++ticks != 3) {
            return;
        }
        HWND box = MessageBoxOf(window);
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            dlg.KillTimer(1);
            return;
        }
        caption = TextOf(box);
        text = TextOf(GetDlgItem(box, 0xFFFF));
        // Posted, so the handler returns before the box acts on its OK.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
    const auto start = Clock::now();
    dlg.SetTimer(1, 50);
    EXPECT_EQ(AfxMessageBox("Busy", MB_OK), IDOK);
    EXPECT_EQ(ticks, 3);
    // Three ticks of 50 ms make 150 ms; the bound leaves 10 ms for the timer's coarseness.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(caption, AfxGetAppName());
    EXPECT_EQ(text, "Busy");
    EXPECT_FALSE(IsWindowEnabled(window) == FALSE);  // enabled again
}

}  // namespace
