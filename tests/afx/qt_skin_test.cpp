// The Qt skin on the offscreen platform: layout, clicks and keys through the model, message boxes
// with timers ticking, immediate painting, minimized painting, accessibility.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTextBrowser>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "qt_driver.h"
#include "test_dialog.h"

using namespace testdialog;
using namespace std::chrono_literals;
using testsupport::ControlWidget;
using testsupport::DialogWidget;

namespace {

// Runs the same kind of TestDialog in real Qt widgets on the offscreen platform and checks that
// widgets and ControlModel agree. Clicks and keys are sent to the widgets and must arrive in the
// model and the dialog's handlers; values pushed with UpdateData must show in the widgets. Each
// test starts with an exposed modeless window, set up after the base fixture and destroyed before
// it is torn down. Where Qt delivers something later, the test runs the event loop until a
// condition holds or a time limit passes.
class QtSkin : public testsupport::QtSkinTest {
  protected:
    void SetUp() override {
        QtSkinTest::SetUp();
        ASSERT_TRUE(testsupport::CreateModeless(dlg));
        ASSERT_TRUE(testsupport::WaitForExposed(dlg));
    }
    void TearDown() override {
        // Also runs after tests that have already destroyed the window, so it must be harmless to
        // call on a dialog without one.
        dlg.DestroyWindow();
        QtSkinTest::TearDown();
    }
    // Gives null for a control that is not a radio button, which lets a loop over all the controls
    // skip the others.
    QRadioButton* Radio(int index) {
        return dynamic_cast<QRadioButton*>(ControlWidget(dlg, index));
    }
    afx::ControlModel& model() { return *dlg.Model(); }

    TestDialog dlg;
};

// Rounds to the nearest whole number, halves upward, for a not negative and b positive: 6 over 4
// gives (12 + 4) / 8 = 2, and 5 over 4 gives (10 + 4) / 8 = 1.
int RoundedDiv(long long a, int b) {
    return static_cast<int>((2 * a + b) / (2 * b));
}

TEST_F(QtSkin, ControlsSitAtTheirDialogUnitRectanglesInThePinnedFont) {
    QWidget* window = DialogWidget(dlg);
    ASSERT_NE(window, nullptr);
    const QFont font = window->font();
    EXPECT_EQ(font.family(), "DejaVu Sans");
    // 8 * 96 / 72 is 10.67, which rounds to 11. A fixed pixel size keeps the layout the same on
    // every screen.
    EXPECT_EQ(font.pixelSize(), 11);  // 8 pt at 96 DPI, whatever the screen says
    const QFontMetrics metrics(font);
    // The horizontal base unit is the average width of the 52 letters. It is worked out here from
    // the window's font, so the geometry below is checked against a separate calculation.
    const int baseX = RoundedDiv(
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 52);
    const int baseY = metrics.height();
    // Rough limits, so that broken font metrics, zero for instance, cannot make the geometry
    // checks agree by accident.
    EXPECT_GE(baseX, 5);
    EXPECT_LE(baseX, 8);
    EXPECT_GE(baseY, 11);
    EXPECT_LE(baseY, 16);

    // A dialog unit is a quarter of baseX across and an eighth of baseY down. With a baseX of 6, a
    // width of 197 units is 1182 / 4 = 295.5, so 296 pixels. 1LL makes the product 64 bits wide.
    const auto px = [&](int du, int base, int per) { return RoundedDiv(1LL * du * base, per); };
    EXPECT_EQ(window->size(), QSize(px(197, baseX, 4), px(122, baseY, 8)));
    // Equal limits mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), "Test switch");
    EXPECT_FALSE(window->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    for (int i = 0; i < kControlCount; ++i) {
        SCOPED_TRACE(i);
        const afx::ControlTemplate& c = model().Source(i);
        QWidget* w = ControlWidget(dlg, i);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), window);  // group boxes do not parent their controls
        EXPECT_EQ(w->geometry(), QRect(px(c.x, baseX, 4), px(c.y, baseY, 8), px(c.cx, baseX, 4),
                                       px(c.cy, baseY, 8)));
        EXPECT_EQ(w->font(), font);
    }
    EXPECT_TRUE(dynamic_cast<QLabel*>(ControlWidget(dlg, iTitle))->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(ControlWidget(dlg, iLocked)->isEnabled());
    const QList<QSize> iconSizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(16, 16)));

    // The process id keeps test programs that run at the same time from writing to the same file.
    const std::string path =
        testing::TempDir() + "afx_qt_dialog_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(testsupport::SaveScreenshot(dlg, QString::fromStdString(path)));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), window->size());
    std::filesystem::remove(path);
}

TEST_F(QtSkin, RadioClicksGoThroughTheModel) {
    testsupport::Click(dlg, iBand1b);
    testsupport::Click(dlg, iBand1b);  // Qt would toggle a non-exclusive radio off
    testsupport::Click(dlg, iModeB);
    testsupport::Click(dlg, iLocked);  // disabled
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{kBand1b, kBand1b, kModeB}));
    // Looks at every radio, not just the clicked ones: Mode A, checked at the start, must have
    // lost its check, and the disabled radio must not have gained one.
    for (int i = 0; i < kControlCount; ++i) {
        if (QRadioButton* radio = Radio(i)) {
            EXPECT_EQ(radio->isChecked(), i == iBand1b || i == iModeB) << i;
            EXPECT_EQ(radio->isChecked(), model().IsChecked(i)) << i;
        }
    }
}

TEST_F(QtSkin, PushOfMinusOneClearsEveryRadioOfTheGroup) {
    // Band 1 starts with nothing checked, so it needs a click first, or clearing it would show
    // nothing. Qt refuses to uncheck the checked button of an exclusive group, so -1 works only
    // while the radios are not exclusive in Qt's sense.
    testsupport::Click(dlg, iBand1);
    ASSERT_TRUE(Radio(iBand1)->isChecked());
    dlg.band1 = -1;
    dlg.mode = -1;
    dlg.UpdateData(FALSE);
    for (int i : {iBand1, iBand1b, iModeA, iModeB, iModeC}) {
        EXPECT_FALSE(Radio(i)->isChecked()) << i;
    }
}

TEST_F(QtSkin, TabStopsAloneTakeTheFocusAndDialogKeysGoToTheModel) {
    for (int i = 0; i < kControlCount; ++i) {
        // A static control counts as no tab stop even if its style has the bit. A disabled tab
        // stop still gets StrongFocus; it is its disabled state that makes Tab pass over it.
        const bool tabStop = (model().Source(i).style & WS_TABSTOP) != 0 &&
                             model().Source(i).kind != afx::ControlKind::Static;
        EXPECT_EQ(ControlWidget(dlg, i)->focusPolicy(), tabStop ? Qt::StrongFocus : Qt::NoFocus)
            << i;
    }
    QWidget* window = DialogWidget(dlg);
    EXPECT_EQ(window->focusWidget(), ControlWidget(dlg, iExit));
    std::vector<int> visited;
    // From Exit, four Tabs go to Search, About, Mode A and round to Exit, and Shift+Tab goes back
    // to Mode A. After each key the model's focus and Qt's must name the same control.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab}) {
        testsupport::SendKey(dlg, key);
        visited.push_back(model().Focus());
        EXPECT_EQ(window->focusWidget(), ControlWidget(dlg, model().Focus()));
    }
    EXPECT_EQ(visited, (std::vector<int>{iSearch, iAbout, iModeA, iExit, iModeA}));

    testsupport::SendKey(dlg, Qt::Key_Backtab);
    testsupport::SendKey(dlg, Qt::Key_Return);  // on About: clicks it, no end
    EXPECT_EQ(dlg.clicked, std::vector<UINT>{kAbout});
    EXPECT_FALSE(testsupport::HasEnded(dlg));
    // Esc is taken as Cancel although the focus is on About. The dialog is modeless here, so the
    // test reads the recorded result instead of a return value.
    testsupport::SendKey(dlg, Qt::Key_Escape);
    EXPECT_TRUE(testsupport::HasEnded(dlg));
    EXPECT_EQ(testsupport::EndResult(dlg), IDCANCEL);
}

TEST_F(QtSkin, MnemonicClicksARadioWithoutGivingItTheFocus) {
    // Qt focuses a mnemonic's control even without a tab stop; the model's focus stays.
    testsupport::SendKey(dlg, Qt::Key_B, Qt::AltModifier);
    // The click may come only once the event loop runs, so the test waits for its effect instead
    // of checking at once.
    ASSERT_TRUE(testsupport::RunEventLoopUntil([&] { return model().IsChecked(iModeB); }, 5s));
    EXPECT_EQ(dlg.clicked, std::vector<UINT>{kModeB});
    EXPECT_EQ(model().Focus(), iExit);
    EXPECT_EQ(DialogWidget(dlg)->focusWidget(), ControlWidget(dlg, iExit));
}

TEST_F(QtSkin, CloseBoxIsCancelAndLeavesTheWindowToEndDialog) {
    QWidget* window = DialogWidget(dlg);
    window->close();
    // The close event is turned into Cancel and refused, so the window stays up; taking it down is
    // left to whoever runs the dialog.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(testsupport::HasEnded(dlg));
    EXPECT_EQ(testsupport::EndResult(dlg), IDCANCEL);
}

TEST_F(QtSkin, MessageBoxIsAWarningWithOneOkWhileTimersTick) {
    // The box opens from a tick, as a failing poll's would; the timer goes on inside it.
    testsupport::BoxCloser closer(150ms);
    bool inBox = false;
    bool done = false;
    int ticksInBox = 0;
    // The first tick stays inside AfxMessageBox until the closer ends the box, while later ticks
    // re-enter the handler. inBox is true just for that time, so ticks after the box has closed
    // are not counted.
    dlg.onTimer = [&](UINT) {
        if (dlg.ticks.size() == 1) {
            inBox = true;
            EXPECT_EQ(AfxMessageBox("Port not found"), IDOK);
            inBox = false;
            done = true;
        } else {
            ticksInBox += inBox ? 1 : 0;
        }
    };
    dlg.SetTimer(1, 20);
    ASSERT_TRUE(testsupport::RunEventLoopUntil([&] { return done; }, 10s));

    ASSERT_EQ(closer.Boxes().size(), 1u);
    const auto& box = closer.Boxes()[0];
    EXPECT_EQ(box.text, "Port not found");
    EXPECT_EQ(box.caption, QString(AfxGetAppName()));
    EXPECT_EQ(box.caption, "afx_qt_test");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_EQ(box.textAccessibleName, "Port not found");
    EXPECT_EQ(box.buttonAccessibleName, "OK");
    // The closer leaves the box open for 150 ms, time for about seven ticks of 20 ms. Asking for
    // only two keeps the test steady on a slow machine.
    EXPECT_GE(box.shownFor, 150ms);
    EXPECT_LT(box.shownFor, 10s);
    EXPECT_GE(ticksInBox, 2);
}

TEST_F(QtSkin, PushIsPaintedBeforeTheHandlerGoesOn) {
    QWidget* label = ControlWidget(dlg, iStatus);
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // Only counts; returning false lets the label go on to handle the event and really
            // paint.
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    label->installEventFilter(&counter);
    dlg.status = "Searching";
    dlg.UpdateData(FALSE);
    // No events processed since the push: a deferred update() would not have painted yet.
    EXPECT_GE(counter.paints, 1);
    EXPECT_EQ(dynamic_cast<QLabel*>(label)->text(), "Searching");
    label->removeEventFilter(&counter);
}

TEST_F(QtSkin, MinimizedWindowPaintsItsIconCentred) {
    QWidget* window = DialogWidget(dlg);
    // Clears any earlier position, so what is read after each repaint comes from that repaint
    // alone.
    Skin().ResetLastDrawIconPosition();
    window->repaint();
    EXPECT_FALSE(Skin().LastDrawIconPosition());  // not iconic: the normal paint

    // The window is not really minimized; the override makes the skin treat it as iconic with a
    // 100 by 60 client area. A 32-pixel icon then sits at (100 - 32) / 2 = 34 and (60 - 32) / 2 =
    // 14.
    Skin().SetOverrides({true, QSize(100, 60)});
    window->repaint();
    ASSERT_TRUE(Skin().LastDrawIconPosition());
    EXPECT_EQ(*Skin().LastDrawIconPosition(), QPoint(34, 14));
}

TEST_F(QtSkin, AccessibleNamesRolesAndDescriptions) {
    const auto name = [&](int index) {
        return QAccessible::queryAccessibleInterface(ControlWidget(dlg, index))
            ->text(QAccessible::Name);
    };
    const auto role = [&](int index) {
        return QAccessible::queryAccessibleInterface(ControlWidget(dlg, index))->role();
    };
    EXPECT_EQ(name(iExit), "Exit");
    EXPECT_EQ(role(iExit), QAccessible::Button);
    EXPECT_EQ(name(iBand1b), "Band 1, antenna 2");
    EXPECT_EQ(role(iBand1b), QAccessible::RadioButton);
    EXPECT_EQ(name(iModeA), "Mode A");
    EXPECT_EQ(role(iModeBox), QAccessible::Grouping);
    EXPECT_EQ(role(iStatus), QAccessible::StaticText);
    // The status control's name follows its text, so what the control is for is kept in the
    // description, which does not change with the state.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ControlWidget(dlg, iStatus))
                  ->text(QAccessible::Description),
              "Connection state");
    dlg.status = "Searching";
    dlg.UpdateData(FALSE);
    EXPECT_EQ(name(iStatus), "Searching");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(DialogWidget(dlg))->text(QAccessible::Name),
              "Test switch");
}

// The help lists this skin's keys (those the test below and KeysGoToTheModel press) and shows
// the version once.
TEST_F(QtSkin, F1OpensTheHelpWindowWithTextKeysAndVersionOnce) {
    testsupport::SendKey(dlg, Qt::Key_F1);
    QWidget* help = nullptr;
    // Help is a top-level window of its own, not a child of the dialog, so it is found by object
    // name among the visible ones.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "quorvan_help" && top->isVisible()) {
            help = top;
        }
    }
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle(), "afx_qt_test help");
    QString shown = help->findChild<QTextBrowser*>()->toPlainText();
    EXPECT_TRUE(shown.contains("Pick an antenna"));
    // Adds the label texts to the browser's text, so the count below covers both and would catch a
    // version shown in each.
    for (QLabel* label : help->findChildren<QLabel*>()) {
        shown += "\n" + label->text();
    }
    for (const char* key :
         {"Tab, Shift+Tab", "arrow keys", "Space", "Enter", "Esc", "F1", "Alt+F4", "close box"}) {
        EXPECT_TRUE(shown.contains(key)) << key << "\n" << shown.toStdString();
    }
    EXPECT_EQ(shown.count("1.0.0.1"), 1) << shown.toStdString();
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.1");
    EXPECT_FALSE(testsupport::HasEnded(dlg));
}

// What the help says of the arrow keys and Space: the buttons' own keys in Qt.
TEST_F(QtSkin, ArrowKeysMoveTheFocusAsTabAndSpaceClicksTheFocusedButton) {
    QWidget* window = DialogWidget(dlg);
    std::vector<int> visited;
    // Right and Down step forward like Tab, from Exit to Search to About; Left and Up step back to
    // Search and Exit.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
        testsupport::SendKey(dlg, key);
        visited.push_back(model().Focus());
        EXPECT_EQ(window->focusWidget(), ControlWidget(dlg, model().Focus()));
    }
    EXPECT_EQ(visited, (std::vector<int>{iSearch, iAbout, iSearch, iExit}));
    // The round above ended on Exit, so one step right puts Search under the focus for Space to
    // click.
    testsupport::SendKey(dlg, Qt::Key_Right);
    testsupport::SendKey(dlg, Qt::Key_Space);
    EXPECT_TRUE(testsupport::RunEventLoopUntil([&] { return !dlg.clicked.empty(); }, 5s));
    EXPECT_EQ(dlg.clicked, std::vector<UINT>{kSearch});
    EXPECT_FALSE(testsupport::HasEnded(dlg));
}

TEST_F(QtSkin, DoModalRunsUntilEndDialogWithTimersTicking) {
    // The fixture has already made a modeless window; it has to go before DoModal can create its
    // own for the same dialog.
    dlg.DestroyWindow();
    dlg.onTimer = [&](UINT) {
        if (dlg.ticks.size() == 3) {
            testsupport::SendKey(dlg, Qt::Key_Return);  // on Exit
        }
    };
    // A zero timeout fires only once an event loop runs, here the one in DoModal, so SetTimer
    // finds the new window.
    QTimer::singleShot(0, [&] { dlg.SetTimer(1, 20); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Return reaches Exit, which has the initial focus, and ends the dialog from inside the third
    // tick. No fourth follows, and the timer goes with the window.
    EXPECT_EQ(dlg.ticks.size(), 3u);
    EXPECT_EQ(afx::LiveTimerCount(), 0u);
}

}  // namespace
