// The main dialog on Qt's offscreen platform: first state, keyboard, band-grid clicks, painting,
// help and accessibility.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxqt.h"
#include "afxskin.h"
#include "dialog_fixture.h"
#include "quorvan_app.h"

using namespace std::chrono_literals;

namespace dialogtest {
namespace {

using MainDialog = DialogTest;

// Looks at the dialog just as SetUp leaves it, with no switch placed and nothing clicked: first
// what the controls show, then the members and globals behind them.
TEST_F(MainDialog, FirstState) {
    EXPECT_EQ(Text(IDC_USB_TEXT), "USB Idle");
    EXPECT_EQ(Text(IDC_PORT_TEXT), "--------");
    for (int id : {IDC_BAND_TEXT, IDC_POWER_TEXT, IDC_ONOFF_TEXT}) {
        EXPECT_EQ(Text(id), "") << id;
    }
    EXPECT_EQ(Mode(), 0);
    EXPECT_TRUE(Checked(IDC_ANT1));
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), -1) << r;
    }
    EXPECT_EQ(Indicator(), -1);

    // The rows' members hold 0 though no row shows it; nothing else was touched.
    EXPECT_EQ(dlg->m_nBandAntenna, (BandMap{}));
    EXPECT_EQ(dlg->m_nMode, 0);
    EXPECT_EQ(dlg->m_nActiveAntenna, -1);
    EXPECT_TRUE(dlg->m_strPortName.IsEmpty());
    EXPECT_FALSE(g_bDeviceLinked);
    EXPECT_FALSE(g_bPollTimerRunning);
    EXPECT_EQ(afx::LiveTimerCount(), 0u);

    // Focus on Exit, the default push button; the icon is the window's.
    EXPECT_EQ(dlg->Model()->Focus(), Index(IDOK));
    EXPECT_EQ(dlg->Model()->DefaultButton(), Index(IDOK));
    ASSERT_NE(dlg->m_hIcon, nullptr);
    EXPECT_EQ(afx::WindowIcon(dlg->m_hWnd, ICON_BIG), dlg->m_hIcon);
    EXPECT_EQ(afx::WindowIcon(dlg->m_hWnd, ICON_SMALL), dlg->m_hIcon);
    EXPECT_EQ(dlg->SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg->m_hIcon));
    EXPECT_EQ(testsupport::DialogWidget(*dlg)->windowTitle(), "Quorvan Control Utility");
}

// Focus is noted before each Tab, so the list starts at Exit and its fourth entry proves the wrap.
// The radio groups are no tab stops here.
TEST_F(MainDialog, TabVisitsExitAutoPortAndSave) {
    std::vector<int> visited;
    for (int i = 0; i < 4; ++i) {
        visited.push_back(dlg->Model()->Focus());
        testsupport::SendKey(*dlg, Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              (std::vector<int>{Index(IDOK), Index(IDC_AUTO_PORT), Index(IDC_SAVE), Index(IDOK)}));
    // Now on Auto Port; Shift+Tab goes back, and wraps.
    testsupport::SendKey(*dlg, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dlg->Model()->Focus(), Index(IDOK));
    testsupport::SendKey(*dlg, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(dlg->Model()->Focus(), Index(IDC_SAVE));
    // The model and Qt each keep their own focus; this checks that the two agree.
    EXPECT_EQ(QApplication::focusWidget(), testsupport::ControlWidgetById(*dlg, IDC_SAVE));
}

// The grid has four consecutive ids per row, so 4 * 2 + 3 is row 2, antenna 4. Radio values count
// from 0: the second click in that row replaces 3 with 1, and the click in row 7 gives 0. The
// switch is there only to count requests, which must stay at none.
TEST_F(MainDialog, BandGridClickMovesOnlyItsOwnRowAndSendsNothing) {
    auto& sw = AddSwitch(3);
    testsupport::BoxCloser closer;
    Click(IDC_MAP_160M + 4 * 2 + 3);  // 60M, antenna 4
    Click(IDC_MAP_160M + 4 * 2 + 1);  // 60M, antenna 2
    Click(IDC_MAP_160M + 4 * 7 + 0);  // 15M, antenna 1
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), r == 2 ? 1 : (r == 7 ? 0 : -1)) << r;
    }
    EXPECT_EQ(Mode(), 0);
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_EQ(sw.RequestCount(), 0u);
    // No handler ran: the members learn of it only at the next pull.
    EXPECT_EQ(dlg->m_nBandAntenna, (BandMap{}));
    // The pull overwrites the whole map: rows without a selected radio turn from their initial 0
    // into -1.
    dlg->UpdateData(TRUE);
    EXPECT_EQ(dlg->m_nBandAntenna, (BandMap{-1, -1, 1, -1, -1, -1, -1, 0, -1, -1}));
}

// The expected points fit (size - 32 + 1) / 2 for a 32-pixel icon. Width 100 gives 69 / 2 = 34 and
// height 41 gives 10 / 2 = 5. Size 0 gives -31 / 2, which C++ cuts to -15; rounding down, as a
// shift would, gives -16.
TEST_F(MainDialog, MinimizedPaintingCentresTheIconTruncatingTowardZero) {
    struct Case {
        int width, height;
        QPoint expected;
    } cases[] = {{0, 0, {-15, -15}}, {100, 41, {34, 5}}, {33, 32, {1, 0}}};
    for (const Case& c : cases) {
        Skin().SetOverrides({true, QSize(c.width, c.height)});
        // Cleared before each repaint, so a position left from the previous size can't pass for a
        // new one.
        Skin().ResetLastDrawIconPosition();
        testsupport::DialogWidget(*dlg)->repaint();
        EXPECT_EQ(Skin().LastDrawIconPosition(), c.expected) << c.width << "x" << c.height;
    }
    // Not minimized: the controls paint themselves and no icon is drawn.
    Skin().SetOverrides({});
    Skin().ResetLastDrawIconPosition();
    testsupport::DialogWidget(*dlg)->repaint();
    EXPECT_FALSE(Skin().LastDrawIconPosition().has_value());
}

TEST_F(MainDialog, ScreenReaderNamesAndDescriptions) {
    auto name = [&](int id) { return testsupport::ControlWidgetById(*dlg, id)->accessibleName(); };
    auto description = [&](int id) {
        return testsupport::ControlWidgetById(*dlg, id)->accessibleDescription();
    };
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(name(IDC_ACTIVE_ANT1 + a), QString("Active antenna %1").arg(a + 1));
    }
    // Offset 5 is 4 * 1 + 1: row 1 (80M), antenna 2. The name carries only the antenna number and
    // the description adds the band. Offset 39 is 4 * 9 + 3, the last radio of the 10M row.
    EXPECT_EQ(name(IDC_MAP_160M + 5), "2");
    EXPECT_EQ(description(IDC_MAP_160M + 5), "80M");
    EXPECT_EQ(description(IDC_MAP_160M + 39), "10M");
    EXPECT_EQ(name(IDC_SAVE), "Save");
    const std::pair<int, const char*> displays[] = {{IDC_USB_TEXT, "USB"},
                                                    {IDC_PORT_TEXT, "Port"},
                                                    {IDC_BAND_TEXT, "Band"},
                                                    {IDC_POWER_TEXT, "Power"},
                                                    {IDC_ONOFF_TEXT, "On/Off"}};
    for (auto [id, what] : displays) {
        EXPECT_EQ(description(id), what);
        EXPECT_EQ(name(id).toStdString(), Text(id));
    }
    // A display's name follows what it shows.
    dlg->m_strUsbText = "USB Active";
    // The push carries the member to the control; the accessible name has to change along with the
    // text.
    dlg->UpdateData(FALSE);
    EXPECT_EQ(name(IDC_USB_TEXT), "USB Active");
}

TEST_F(MainDialog, F1OpensTheHelpWindowWithTheKeysAndTheVersionOnce) {
    testsupport::SendKey(*dlg, Qt::Key_F1);
    QTextBrowser* text = nullptr;
    // The key press hands back no window, so the test searches the application's widgets for a
    // visible text browser while the event loop runs, for up to two seconds.
    testsupport::RunEventLoopUntil(
        [&] {
            for (QWidget* w : QApplication::allWidgets()) {
                if (auto* t = qobject_cast<QTextBrowser*>(w); t != nullptr && t->isVisible()) {
                    text = t;
                }
            }
            return text != nullptr;
        },
        2s);
    // Has to be fatal, as the lines below dereference the pointer.
    ASSERT_NE(text, nullptr);
    QString help = text->toPlainText();
    EXPECT_TRUE(help.contains("dialout"));
    EXPECT_TRUE(help.contains("/dev/ttyUSB0"));
    EXPECT_TRUE(help.contains("QUORVAN_PORT_DIR"));
    // The window's keys after the text, and the version once in the whole window.
    for (QLabel* label : text->window()->findChildren<QLabel*>()) {
        help += "\n" + label->text();
    }
    for (const char* key :
         {"Tab, Shift+Tab", "arrow keys", "Space", "Enter", "Esc", "F1", "Alt+F4, the close box"}) {
        EXPECT_TRUE(help.contains(key)) << key;
    }
    // Counted over the browser's text and the labels together, so a version shown in both places
    // would fail as 2.
    EXPECT_EQ(help.count("1.0.0.1"), 1) << help.toStdString();
    // The help window is separate from the dialog; left open, a later search through the widgets
    // could find it.
    text->window()->close();
}

// Exit, Enter, Esc and the close box each end the modal run at once; Enter and Exit after a pull.
TEST(MainDialogRun, EndsOnExitEnterEscAndTheCloseBox) {
    // These cases run without the fixture, so they set up the Qt application and the skin
    // themselves.
    testsupport::EnsureQtApplication();
    struct Case {
        const char* what;
        std::function<void(CQuorvanDlg&)> act;
        int result;
    } cases[] = {
        {"Exit", [](CQuorvanDlg& d) { testsupport::ClickId(d, IDOK); }, IDOK},
        {"Enter", [](CQuorvanDlg& d) { testsupport::SendKey(d, Qt::Key_Return); }, IDOK},
        {"Esc", [](CQuorvanDlg& d) { testsupport::SendKey(d, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](CQuorvanDlg& d) { testsupport::DialogWidget(d)->close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the dialog, so it is destroyed after it.
        afx::qt::QtSkin skin;
        CQuorvanDlg dlg;
        // DoModal blocks until the dialog ends, so the clicks are queued beforehand and run from
        // its own event loop. The references captured here stay valid because DoModal returns
        // within the same pass of the loop.
        QTimer::singleShot(100ms, [&] {
            testsupport::ClickId(dlg, IDC_MAP_160M + 4 * 9 + 2);  // 10M on antenna 3
            c.act(dlg);
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        // Row 9 was clicked on antenna 3, which is value 2. An end with IDOK pulls that into the
        // member; IDCANCEL skips the pull and leaves the initial 0, although the radio had been
        // selected.
        EXPECT_EQ(dlg.m_nBandAntenna[9], c.result == IDOK ? 2 : 0);
        EXPECT_EQ(afx::LiveTimerCount(), 0u);
    }
}

// InitInstance runs the dialog to its end before it returns. In MFC, FALSE then tells the
// framework not to start a message loop, so it is the normal result here and no failure.
TEST(MainDialogRun, InitInstanceRunsTheDialogAndReturnsFalse) {
    testsupport::EnsureQtApplication();
    afx::qt::QtSkin skin;
    ASSERT_EQ(AfxGetApp(), &theApp);
    EXPECT_STREQ(AfxGetAppName(), "dialog_main_test");
    CWnd* seen = nullptr;
    QTimer::singleShot(100ms, [&] {
        // Noted while the dialog is up, since the pointer is null again once InitInstance has
        // returned.
        seen = theApp.m_pMainWnd;
        // The dialog object is out of the test's reach inside InitInstance, so its window is found
        // by title. Without this close the call would go on waiting.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == "Quorvan Control Utility") {
                w->close();
            }
        }
    });
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

}  // namespace
}  // namespace dialogtest
