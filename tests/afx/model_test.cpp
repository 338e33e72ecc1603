// The framework without a display: data exchange, clicks, keys, commands and timers on the
// headless skin.

#include <gtest/gtest.h>

#include <thread>

#include "afx_test_access.h"
#include "afxheadless.h"
#include "afxmodel.h"
#include "test_dialog.h"

using namespace testdialog;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a TestDialog on the HeadlessSkin, so dialog behaviour can be checked with no display. The
// fixture creates the dialog modeless before each of its tests; these then call the ControlModel
// directly, move values with UpdateData and read what happened from dlg.clicked, dlg.ticks and the
// skin's records. Input goes in through the model, and time passes only while a test sleeps or
// runs the skin's loop. The modal tests make their own skin and dialog, because DoModal creates
// the window itself and takes its input from calls posted beforehand.
class Headless : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testsupport::CreateModeless(dlg)); }

    afx::ControlModel& model() { return *dlg.Model(); }
    std::vector<int> CheckedIndexes() {
        std::vector<int> out;
        for (int i = 0; i < model().Count(); ++i) {
            if (model().IsChecked(i)) {
                out.push_back(i);
            }
        }
        return out;
    }

    // Declared before dlg, so it exists when the dialog is created and is destroyed after it;
    // without a skin, creation fails.
    afx::HeadlessSkin skin;
    TestDialog dlg;
};

using V = std::vector<int>;

TEST_F(Headless, PushChecksTheRadioWithThatNumberInTemplateOrder) {
    // Mode numbers skip the label between A and B; the band groups are pushed -1 by default.
    const struct {
        int value;
        V checked;
    } cases[] = {{0, {iModeA}}, {1, {iModeB}}, {2, {iModeC}}, {-1, {}}, {3, {}}, {99, {}}};
    // Each value goes out and back. Pushing 1 checks iModeB; pushing 3 or 99, which no radio has,
    // checks nothing and is pulled back as -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        dlg.mode = c.value;
        dlg.UpdateData(FALSE);
        EXPECT_EQ(CheckedIndexes(), c.checked);
        // A value that no radio stands for, so the comparison below passes only if the pull really
        // writes dlg.mode.
        dlg.mode = 42;
        dlg.UpdateData(TRUE);
        EXPECT_EQ(dlg.mode, c.checked.empty() ? -1 : c.value);
    }
}

TEST_F(Headless, PushNotifiesExactlyTheControlsThatChanged) {
    // Drops anything recorded while the dialog was created, so the counts below cover one push
    // each.
    skin.ClearChanges();
    // The dialog starts at mode 0, so 2 moves the check from A to C. That gives two changes, in
    // index order, and none for B or the band groups, whose state stays the same.
    dlg.mode = 2;
    dlg.UpdateData(FALSE);
    ASSERT_EQ(skin.Changes().size(), 2u);
    EXPECT_EQ(skin.Changes()[0].index, iModeA);
    EXPECT_EQ(skin.Changes()[1].index, iModeC);
    EXPECT_EQ(skin.Changes()[1].changes, unsigned{afx::kCheckChanged});

    skin.ClearChanges();
    // The push sends the unchanged mode again as well, but only the new text is reported.
    dlg.status = "Searching";
    dlg.UpdateData(FALSE);
    ASSERT_EQ(skin.Changes().size(), 1u);
    EXPECT_EQ(skin.Changes()[0].index, iStatus);
    EXPECT_EQ(skin.Changes()[0].changes, unsigned{afx::kTextChanged});
    EXPECT_EQ(model().AccessibleName(iStatus), "Searching");
}

TEST_F(Headless, ClickSelectsWithinItsOwnGroupAndNotifiesEveryClick) {
    model().Click(iBand1b);
    model().Click(iBand1b);  // already checked: stays so, notifies again
    model().Click(iModeB);
    // CheckedIndexes goes by control index, not click order, so iModeB comes first. The band click
    // left the mode group alone, and iModeB took the check from iModeA.
    EXPECT_EQ(CheckedIndexes(), (V{iModeB, iBand1b}));
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{kBand1b, kBand1b, kModeB}));

    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.mode, 1);
    EXPECT_EQ(dlg.band1, 1);
    EXPECT_EQ(dlg.band2, -1);
}

TEST_F(Headless, DisabledRadiosStaticsAndGroupBoxesTakeNoClick) {
    for (int index : {iLocked, iLockedB, iModeBox, iModeLabel, iStatus}) {
        model().Click(index);
    }
    // iModeA is the check the dialog starts with, from mode 0; the five clicks neither moved it
    // nor reached a handler.
    EXPECT_EQ(CheckedIndexes(), V{iModeA});
    EXPECT_TRUE(dlg.clicked.empty());
}

TEST_F(Headless, TabVisitsTheEnabledTabStopsInOrderAndWraps) {
    // Non-tab-stop radios and the disabled tab stop are skipped.
    ASSERT_EQ(model().Focus(), iExit);
    V forward, backward;
    // Four steps are one full round: from Exit to Search, About, Mode A and back to Exit. The
    // second loop walks the same ring the other way, so it meets Mode A first.
    for (int i = 0; i < 4; ++i) {
        model().KeyPress(afx::Key::Tab);
        forward.push_back(model().Focus());
    }
    for (int i = 0; i < 4; ++i) {
        model().KeyPress(afx::Key::ShiftTab);
        backward.push_back(model().Focus());
    }
    EXPECT_EQ(forward, (V{iSearch, iAbout, iModeA, iExit}));
    EXPECT_EQ(backward, (V{iModeA, iAbout, iSearch, iExit}));
    model().SetFocus(iBand1);  // no tab stop: never takes the focus
    EXPECT_EQ(model().Focus(), iExit);
}

// DoModal with input posted to its loop.
TEST(HeadlessModal, KeysAndTheCloseBoxEndTheDialog) {
    using Input = std::function<void(afx::ControlModel&)>;
    const Input tab = [](afx::ControlModel& m) { m.KeyPress(afx::Key::Tab); };
    const Input enter = [](afx::ControlModel& m) { m.KeyPress(afx::Key::Enter); };
    const Input esc = [](afx::ControlModel& m) { m.KeyPress(afx::Key::Escape); };
    const Input clickC = [](afx::ControlModel& m) { m.Click(iModeC); };
    const Input closeBox = [](afx::ControlModel& m) { m.CloseBox(); };
    // Focus starts on Exit, so one Tab reaches Search and three reach Mode A. Enter clicks a
    // focused push button, but on a radio it runs the default command, which is why only the
    // Search case needs Esc to end.
    const struct {
        const char* name;
        std::vector<Input> input;
        INT_PTR result;
        int mode;  // OnOK pulls, OnCancel does not
        std::vector<UINT> clicked;
    } cases[] = {
        {"Enter on the default button", {clickC, enter}, IDOK, 2, {kModeC}},
        {"Enter on a radio runs the default command",
         {tab, tab, tab, clickC, enter},
         IDOK,
         2,
         {kModeC}},
        {"Enter on another button clicks it", {tab, enter, esc}, IDCANCEL, 0, {kSearch}},
        {"Esc", {clickC, esc}, IDCANCEL, 0, {kModeC}},
        {"close box", {clickC, closeBox}, IDCANCEL, 0, {kModeC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        afx::HeadlessSkin skin;
        TestDialog dlg;
        for (const Input& input : c.input) {
            // Posted before the window exists, so dlg.Model() is looked up inside the call, when
            // DoModal's loop runs it. The posts run in order, as one user's input would.
            skin.Post([&dlg, input] { input(*dlg.Model()); });
        }
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.mode, c.mode);
        EXPECT_EQ(dlg.clicked, c.clicked);
        EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    }
}

// The key passes from the model through the application to the skin, which counts one request for
// help; the dialog stays open.
TEST_F(Headless, F1ReachesTheApplicationsMap) {
    model().KeyPress(afx::Key::F1);
    EXPECT_EQ(skin.HelpCount(), 1);
    EXPECT_FALSE(testsupport::HasEnded(dlg));
}

TEST(HeadlessModal, NoWindowWithoutTemplateOrSkin) {
    {
        // With a skin present, the missing template alone makes DoModal fail. The block then
        // destroys the skin, so the dialog after it has a template but no skin.
        afx::HeadlessSkin skin;
        CDialog missing(4242);
        EXPECT_EQ(missing.DoModal(), -1);
    }
    TestDialog dlg;
    EXPECT_FALSE(testsupport::CreateModeless(dlg));
    EXPECT_EQ(dlg.DoModal(), -1);
}

// ---- Timers ------------------------------------------------------------------------------------

TEST(HeadlessTimers, TicksComeAPeriodApartInsideTheDialogsLoop) {
    afx::HeadlessSkin skin;
    TestDialog dlg;
    Clock::time_point set;
    // Posted so that SetTimer runs inside the loop, when the window exists. The time is taken
    // before the call, so the first tick cannot seem to come early.
    skin.Post([&] {
        set = Clock::now();
        EXPECT_EQ(dlg.SetTimer(7, 50), 7u);
    });
    UINT seen = 0;
    dlg.onTimer = [&](UINT id) {
        seen = id;
        // The tick being handled is already in dlg.ticks, so the third one ends the dialog and no
        // fourth is recorded.
        if (dlg.ticks.size() == 3) {
            dlg.EndDialog(IDOK);
        }
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(dlg.ticks.size(), 3u);
    EXPECT_EQ(seen, 7u);
    EXPECT_GE(dlg.ticks[0] - set, 50ms);
    EXPECT_GE(dlg.ticks[2] - dlg.ticks[1], 40ms);  // less the handler's own time
    EXPECT_LT(dlg.ticks[2] - set, 10s);
}

TEST_F(Headless, TicksMissedWhileBusyDoNotPileUp) {
    dlg.SetTimer(1, 60);
    std::this_thread::sleep_for(330ms);  // five periods and more with the thread busy
    // At 60 ms a period, 330 ms covers five due times, yet one tick is delivered: a late timer
    // fires once, not once for each period missed.
    skin.RunPending();
    EXPECT_EQ(dlg.ticks.size(), 1u);
}

TEST_F(Headless, KillTimerAndDestroyingTheWindowStopTicks) {
    // Kept in a variable because the checks after DestroyWindow still need the old handle.
    const HWND hWnd = dlg.GetSafeHwnd();
    const std::size_t before = afx::LiveTimerCount();
    dlg.SetTimer(1, 20);
    dlg.SetTimer(2, 20);
    dlg.SetTimer(1, 20);  // replaces timer 1
    // Three calls but two timers, since the second call with id 1 took the place of the first.
    EXPECT_EQ(afx::LiveTimerCount(hWnd), 2u);

    EXPECT_TRUE(dlg.KillTimer(2));
    EXPECT_FALSE(dlg.KillTimer(2));
    skin.RunFor(100ms);
    EXPECT_GE(dlg.ticks.size(), 1u);
    EXPECT_TRUE(dlg.KillTimer(1));
    const std::size_t ticks = dlg.ticks.size();
    skin.RunFor(80ms);
    EXPECT_EQ(dlg.ticks.size(), ticks);

    dlg.SetTimer(3, 20);
    dlg.DestroyWindow();
    // Destroying the window removed timer 3 without a KillTimer. The old handle then takes no new
    // timer and maps to no window object.
    EXPECT_EQ(afx::LiveTimerCount(hWnd), 0u);
    EXPECT_EQ(afx::LiveTimerCount(), before);
    EXPECT_EQ(::SetTimer(hWnd, 4, 20, nullptr), 0u);
    EXPECT_EQ(CWnd::FromHandle(hWnd), nullptr);
}

TEST_F(Headless, TimersTickInsideAMessageBoxsLoop) {
    // The box opens from a tick; the ticks after it arrive inside the box's loop.
    skin.SetBoxResponder([](const afx::HeadlessSkin::Box&) {});  // leaves it open
    int inBox = 0;
    bool done = false;
    dlg.onTimer = [&](UINT) {
        // Tick 1 blocks in AfxMessageBox while later ticks re-enter this handler. Ticks 2 to 4
        // raise inBox to 3, the last of them closes the box, and only then does tick 1 go on to
        // set done.
        if (dlg.ticks.size() == 1) {
            EXPECT_EQ(AfxMessageBox("Port not found"), IDOK);
            done = true;
        } else if (skin.OpenBoxCount() > 0 && ++inBox == 3) {
            skin.CloseBox();
        }
    };
    dlg.SetTimer(1, 20);
    EXPECT_TRUE(skin.RunModalLoop([&] { return done; }));
    EXPECT_EQ(inBox, 3);
    ASSERT_EQ(skin.Boxes().size(), 1u);
    EXPECT_EQ(skin.Boxes()[0].text, "Port not found");
    EXPECT_EQ(skin.Boxes()[0].caption, AfxGetAppName());
    EXPECT_EQ(skin.Boxes()[0].owner, dlg.GetSafeHwnd());
}

// ---- Message boxes, application, window calls
// ----------------------------------------------------

TEST(Framework, AppNameIsTheExecutablesAndCaptionsEveryMessageBox) {
    EXPECT_STREQ(AfxGetAppName(), "afx_model_test");
    EXPECT_EQ(AfxGetApp(), &App());

    // With neither a presenter nor a skin, the message goes to stderr after the application's
    // name, and the call returns IDOK without waiting.
    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxMessageBox("No port"), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "afx_model_test: No port\n");

    std::vector<std::string> seen;
    auto before =
        afx::SetMessageBoxPresenter([&](const CString& text, const CString& caption, UINT type) {
            seen.push_back(caption.str() + "|" + text.str() + "|" + std::to_string(type));
            return IDOK;
        });
    EXPECT_FALSE(before);
    {
        afx::HeadlessSkin skin;  // the presenter comes before the skin
        AfxMessageBox("Busy", MB_ICONEXCLAMATION);
        EXPECT_TRUE(skin.Boxes().empty());
    }
    // Clearing returns the presenter set above. It has to go before the test ends, since it holds
    // a reference to the local vector seen.
    EXPECT_TRUE(afx::SetMessageBoxPresenter(nullptr));
    EXPECT_EQ(seen, std::vector<std::string>{"afx_model_test|Busy|48"});
}

TEST_F(Headless, WindowCallsAnswerFromTheFramework) {
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    const HICON icon = App().LoadIcon(kIconId);
    EXPECT_EQ(icon, dlg.icon);
#ifndef _WIN32
    // On Windows the global call is user32's: it reads the module's resources, which a test
    // program does not carry.
    EXPECT_EQ(::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(kIconId)), icon);
#endif
    EXPECT_EQ(App().LoadIcon(999), nullptr);
    ASSERT_NE(afx::IconFromHandle(icon), nullptr);
    EXPECT_EQ(afx::IconFromHandle(icon)->id, kIconId);
    EXPECT_EQ(dlg.SetIcon(nullptr, TRUE), icon);  // returns the one before
    // TRUE replaced only the big icon, so the small one is still the icon set before.
    EXPECT_EQ(afx::WindowIcon(dlg.GetSafeHwnd(), ICON_SMALL), icon);

    // The minimized window paints its icon centred.
    dlg.SetIcon(icon, TRUE);
    // The skin only pretends to be minimized, with a client area of 100 by 60. The 32-pixel icon
    // leaves 68 and 28 over, and half of each gives 34 and 14.
    skin.SetIconic(true);
    skin.SetClientSize(100, 60);
    skin.Paint(dlg);
    ASSERT_TRUE(skin.LastIconDraw());
    EXPECT_EQ(skin.LastIconDraw()->x, 34);
    EXPECT_EQ(skin.LastIconDraw()->y, 14);
}

}  // namespace
