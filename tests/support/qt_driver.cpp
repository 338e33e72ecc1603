/*
 * Finds the widgets the installed Qt skin made for a dialog and its controls, and sends them
 * synthetic clicks and keys. Each lookup asks for the current skin afresh, so a dialog gives null
 * when no Qt skin is installed. Click and SendKey turn a missing widget into a test failure, while
 * the exposure and screenshot helpers return false. BoxCloser works from a timer, because a modal
 * box holds up the code that opened it while its own event loop still delivers ticks.
 */
#include "qt_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include "afxmodel.h"

// The skin's widgets of a window and of its controls, which only tests look up.
namespace afx::qt {

struct QtTestAccess {
    static QWidget* WindowWidget(const QtSkin& skin, HWND window) {
        return skin.WindowWidget(window);
    }
    static QWidget* ControlWidget(const QtSkin& skin, HWND window, int index) {
        return skin.ControlWidget(window, index);
    }
};

}  // namespace afx::qt

namespace testsupport {

namespace {

// The cast yields null both when no skin is installed and when the current one is of another kind,
// so callers have a single case to test.
afx::qt::QtSkin* Skin() {
    return dynamic_cast<afx::qt::QtSkin*>(afx::CurrentSkin());
}

}  // namespace

}  // namespace testsupport

// The same as tests/lsan.supp, built in so that a Qt test needs no LSAN_OPTIONS: fontconfig keeps
// its font cache until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace testsupport {

QApplication& EnsureQtApplication() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "quorvan-test";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Must come before the constructor below, which picks the platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never destroyed: widgets of static objects may outlive any scope.
    static QApplication* const app = new QApplication(argc, argv);
    return *app;
}

bool TestQtSkin::IsIconic(CWnd& window) {
    // Tests whether an answer is set, not what it is: a forced false is returned as false and does
    // not fall through to the skin.
    return overrides_.iconic ? *overrides_.iconic : QtSkin::IsIconic(window);
}

RECT TestQtSkin::ClientRect(CWnd& window) {
    if (overrides_.clientSize) {
        return RECT{0, 0, overrides_.clientSize->width(), overrides_.clientSize->height()};
    }
    return QtSkin::ClientRect(window);
}

bool TestQtSkin::DrawIcon(HDC dc, int x, int y, const afx::IconResource& icon) {
    // Recorded for every context of a paint, also one outside a paint event (it draws nothing).
    const bool known = QtSkin::DrawIcon(dc, x, y, icon);
    // When the base call returns false, the position of the earlier icon stays.
    if (known) {
        lastDrawIcon_ = QPoint(x, y);
    }
    return known;
}

void QtSkinTest::SetUp() {
    // Widgets need an application object, so it comes before the skin.
    EnsureQtApplication();
    skin_ = std::make_unique<TestQtSkin>();
}

void QtSkinTest::TearDown() {
    skin_.reset();
}

QWidget* DialogWidget(const CWnd& dialog) {
    afx::qt::QtSkin* skin = Skin();
    return skin != nullptr ? afx::qt::QtTestAccess::WindowWidget(*skin, dialog.GetSafeHwnd())
                           : nullptr;
}

QWidget* ControlWidget(const CWnd& dialog, int index) {
    afx::qt::QtSkin* skin = Skin();
    return skin != nullptr
               ? afx::qt::QtTestAccess::ControlWidget(*skin, dialog.GetSafeHwnd(), index)
               : nullptr;
}

QWidget* ControlWidgetById(const CWnd& dialog, int id) {
    const afx::ControlModel* model = dialog.Model();
    return model != nullptr ? ControlWidget(dialog, model->IndexOf(id)) : nullptr;
}

bool WaitForExposed(const CWnd& dialog) {
    QWidget* window = DialogWidget(dialog);
    // Runs the event loop while waiting, so handlers and timers may fire in here.
    return window != nullptr && QTest::qWaitForWindowExposed(window);
}

void Click(const CWnd& dialog, int index) {
    QWidget* widget = ControlWidget(dialog, index);
    if (widget == nullptr) {
        ADD_FAILURE() << "no widget for control " << index;
        return;
    }
    // The position is in the widget's own coordinates, hence rect() and not geometry().
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void ClickId(const CWnd& dialog, int id) {
    const afx::ControlModel* model = dialog.Model();
    // Without a model, -1 goes on to Click, whose lookup decides whether to report a failure.
    Click(dialog, model != nullptr ? model->IndexOf(id) : -1);
}

void SendKey(const CWnd& dialog, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* window = DialogWidget(dialog);
    if (window == nullptr) {
        ADD_FAILURE() << "the dialog has no window";
        return;
    }
    // QWidget::focusWidget() names the child that would get the focus even if the window is not
    // active, so keys do not depend on activation.
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
    QTest::keyClick(target, key, modifiers);
}

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    // The timer fires only once exec() runs, so even a zero duration cannot quit the loop before
    // it starts.
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

bool SaveScreenshot(const CWnd& dialog, const QString& path) {
    QWidget* window = DialogWidget(dialog);
    return window != nullptr && window->grab().save(path, "PNG");
}

BoxCloser::BoxCloser(std::chrono::milliseconds delay) : delay_(delay) {
    EnsureQtApplication();
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Poll(); });
    // Boxes are noticed and closed only on these 5 ms ticks, so shownFor is measured between ticks
    // and can exceed the delay.
    timer_.start(5);
}

BoxCloser::~BoxCloser() = default;

void BoxCloser::Poll() {
    const auto now = std::chrono::steady_clock::now();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        // A box already in open_ is skipped so that it gets one record while it stays up.
        if (box == nullptr || !box->isVisible() ||
            std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.box == box; })) {
            continue;
        }
        const QList<QAbstractButton*> buttons = box->buttons();
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // shownFor stays 0 if the box goes away before Poll closes it.
        boxes_.push_back({box->text(), box->windowTitle(), box->icon(),
                          static_cast<int>(buttons.size()),
                          label != nullptr ? label->accessibleName() : QString(),
                          buttons.isEmpty() ? QString() : buttons.front()->accessibleName(),
                          std::chrono::milliseconds(0)});
        // Keeps an index into boxes_, since a later push_back may move the records.
        open_.push_back({box, now, boxes_.size() - 1});
    }
    for (auto it = open_.begin(); it != open_.end();) {
        // The QPointer turns null when the box is destroyed; a box that was merely hidden is
        // dropped too.
        if (it->box == nullptr || !it->box->isVisible()) {
            it = open_.erase(it);
            continue;
        }
        // With a delay of 0 a box seen in this pass has an age of 0, which is not below 0, so it
        // is closed in the same pass.
        if (now - it->seen < delay_) {
            ++it;
            continue;
        }
        // Written before the click, so the code that resumes after the box finds the record
        // complete.
        boxes_[it->record].shownFor =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - it->seen);
        const QList<QAbstractButton*> buttons = it->box->buttons();
        // Copied out because the next line erases the entry that holds it.
        QPointer<QMessageBox> box = it->box;
        it = open_.erase(it);
        // Clicking returns from the box's exec() only after this handler: no iterator is kept.
        if (!buttons.isEmpty()) {
            buttons.front()->click();
        } else if (box != nullptr) {
            box->reject();
        }
    }
}

}  // namespace testsupport
