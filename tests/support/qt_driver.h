// Driving dialogs on the Qt skin from tests, as a user would: the widgets of a dialog's controls,
// clicks, keys, closing message boxes, running the event loop, screenshots.
//
//   class MyDialogTest : public testsupport::QtSkinTest {};
//   TEST_F(MyDialogTest, ...) {
//       CMyDlg dlg;
//       ASSERT_TRUE(testsupport::CreateModeless(dlg));  // window + OnInitDialog, no loop
//       ASSERT_TRUE(testsupport::WaitForExposed(dlg));
//       testsupport::BoxCloser closer(100ms);  // closes every QMessageBox after 100 ms
//       testsupport::ClickId(dlg, IDC_SEARCH);
//       testsupport::RunEventLoop(200ms);       // timers tick
//       EXPECT_EQ(closer.Boxes().at(0).text, "...");
//   }
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "afxqt.h"

class QApplication;
class QWidget;

namespace testsupport {

// The process's QApplication, made on first use on the offscreen platform unless
// QT_QPA_PLATFORM names another. It lives until the process ends.
QApplication& EnsureQtApplication();

// The Qt skin with what a test forces or watches: what IsIconic and GetClientRect answer, and
// where DrawIcon drew last.
class TestQtSkin : public afx::qt::QtSkin {
  public:
    struct Overrides {
        std::optional<bool> iconic;
        std::optional<QSize> clientSize;
    };
    void SetOverrides(const Overrides& overrides) { overrides_ = overrides; }
    std::optional<QPoint> LastDrawIconPosition() const { return lastDrawIcon_; }
    void ResetLastDrawIconPosition() { lastDrawIcon_.reset(); }

    bool IsIconic(CWnd& window) override;
    RECT ClientRect(CWnd& window) override;
    bool DrawIcon(HDC dc, int x, int y, const afx::IconResource& icon) override;

  private:
    Overrides overrides_;
    std::optional<QPoint> lastDrawIcon_;
};

// A fixture with the Qt skin installed for each test.
class QtSkinTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    TestQtSkin& Skin() { return *skin_; }

  private:
    std::unique_ptr<TestQtSkin> skin_;
};

// The widgets of a dialog (nullptr when it has no window on the current Qt skin).
QWidget* DialogWidget(const CWnd& dialog);
QWidget* ControlWidget(const CWnd& dialog, int index);  // by template index
QWidget* ControlWidgetById(const CWnd& dialog, int id);

// Waits until the dialog window is on the (offscreen) screen, as after CreateModeless(): before
// that Qt paints nothing, not even on repaint().
bool WaitForExposed(const CWnd& dialog);

// A left click at the control's centre; returns when its handler has run (message boxes it opens
// need a BoxCloser).
void Click(const CWnd& dialog, int index);
void ClickId(const CWnd& dialog, int id);
// A key press and release to the dialog's focus widget (the dialog itself when none has it).
void SendKey(const CWnd& dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs the Qt event loop for that long: timers tick, posted events arrive.
void RunEventLoop(std::chrono::milliseconds duration);
// Runs it until done() holds (true) or the timeout passes (false).
bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The dialog window as it is drawn, to a PNG file.
bool SaveScreenshot(const CWnd& dialog, const QString& path);

// While it lives, closes every QMessageBox that appears (with its first button, after `delay`)
// and records it.
class BoxCloser {
  public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        int buttonCount;
        QString textAccessibleName;    // of the label that shows the text
        QString buttonAccessibleName;  // of the first button
        std::chrono::milliseconds shownFor;
    };

    explicit BoxCloser(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~BoxCloser();
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;

    const std::vector<Box>& Boxes() const { return boxes_; }

  private:
    struct Open {
        QPointer<QMessageBox> box;
        std::chrono::steady_clock::time_point seen;
        std::size_t record;
    };
    void Poll();

    std::chrono::milliseconds delay_;
    QTimer timer_;
    std::vector<Open> open_;
    std::vector<Box> boxes_;
};

}  // namespace testsupport
