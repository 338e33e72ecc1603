// The Qt skin: its windows and their controls kept in step with the models, the modal loops and
// the timer, message boxes, the help window and painting. The widgets are afxqt_widgets.cpp.
#include "afxqt.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <optional>

#include "afxmodel.h"
#include "afxqt_widgets.h"
#include "afxtext.h"

namespace afx::qt {

// The division truncates first, then the remainder decides whether to step one further from zero.
// MulDiv(-7, 1, 2) gives quotient -3 and remainder -1; twice 1 reaches 2, so the result is -4.
int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    // The product of two ints can exceed an int, so it is formed in 64 bits before the division.
    const long long product = static_cast<long long>(a) * b;
    long long quotient = product / c;
    const long long remainder = product % c;
    if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -c : c)) {
        // The sign comes from product and divisor, not from the quotient, which may have truncated
        // to 0: MulDiv(-1, 1, 2) must still step to -1.
        quotient += (product < 0) != (c < 0) ? -1 : 1;
    }
    return static_cast<int>(quotient);
}

// What the skin keeps for one open window. A control's position in controls is its template index,
// the number the model uses too. The QPointers turn null when Qt destroys a widget, so they are
// tested before use; base and font are kept for placing the window and for the boxes it owns.
struct QtSkin::Window {
    HWND handle;
    QPointer<DialogWidget> widget;
    std::vector<QPointer<QWidget>> controls;
    QSize base;
    QFont font;
};

// One RunModalLoop call in progress. It lives on that call's stack and points at the caller's
// predicate, so it must leave loops_ before the call returns.
struct QtSkin::Loop {
    QEventLoop loop;
    const std::function<bool()>* done;
};

namespace {

// What the keys do in this skin's windows (DialogKey; the buttons' own arrows and Space; the
// window manager's close).
constexpr KeyHelp kKeys[] = {
    {"Tab, Shift+Tab", "move the focus over Exit, Auto Port and Save"},
    {"arrow keys", "Right and Down as Tab, Left and Up as Shift+Tab"},
    {"Space", "clicks the focused button"},
    {"Enter", "clicks the focused button (Exit is the default)"},
    {"Esc", "ends the program"},
    {"F1", "help"},
    {"Alt+F4, the close box", "end the program, as Esc"},
};

}  // namespace

// ---- QtSkin ------------------------------------------------------------------------------------

QtSkin::QtSkin() : previous_(SetSkin(this)) {
    assert(QApplication::instance() != nullptr && "the Qt skin needs a QApplication");
    // Closing a window must not end the Qt application by itself; a dialog ends when the model
    // ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QAccessible::installFactory(&RadioAccessibleFactory);
    QCoreApplication::setApplicationName(QString::fromUtf8(AfxGetAppName()));
    QCoreApplication::setApplicationVersion(FromText(VersionString().str()));
    // A timeout fires once and leaves the timer idle. OnTimerDue relies on this: an active timer
    // there means that somebody has armed it again.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { OnTimerDue(); });
    // Arms the timer for anything already pending when the skin is installed.
    TimersChanged();
}

// The widgets go before the members they use, since each DialogWidget holds a reference to this
// skin. The previous skin comes back last.
QtSkin::~QtSkin() {
    for (auto& [handle, window] : windows_) {
        delete window->widget.data();
    }
    windows_.clear();
    // CloseWindow leaves its widgets to deleteLater; those still waiting are destroyed here, while
    // the skin they refer to exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetSkin(previous_);
}

QFont QtSkin::DialogFont(int pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A size of zero or less falls back to 8 points. For 8 points, 768 / 72 is 10 with remainder
    // 48, which rounds up to 11 pixels.
    font.setPixelSize(MulDiv(pointSize > 0 ? pointSize : 8, 96, 72));
    return font;
}

QSize QtSkin::BaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Adding half of 52 before the division rounds the average: a width of 363 gives 389 / 52 = 7,
    // and 364 gives 390 / 52 = 7 as well, while 390 gives 8.
    return {(width + 26) / 52, metrics.height()};
}

QRect QtSkin::ToPixels(QSize base, int x, int y, int cx, int cy) {
    // Horizontal units are quarters of the base width, vertical ones eighths of the base height.
    // With base units 7 by 16, x = 7 becomes 49 / 4, rounded to 12, and y = 7 becomes 112 / 8 =
    // 14.
    return {MulDiv(x, base.width(), 4), MulDiv(y, base.height(), 8), MulDiv(cx, base.width(), 4),
            MulDiv(cy, base.height(), 8)};
}

QtSkin::Window* QtSkin::Find(HWND window) const {
    auto it = windows_.find(window);
    return it != windows_.end() ? it->second.get() : nullptr;
}

QWidget* QtSkin::WindowWidget(HWND window) const {
    Window* w = Find(window);
    return w != nullptr ? w->widget.data() : nullptr;
}

QWidget* QtSkin::ControlWidget(HWND window, int index) const {
    Window* w = Find(window);
    if (w == nullptr || index < 0 || index >= static_cast<int>(w->controls.size())) {
        return nullptr;
    }
    return w->controls[static_cast<std::size_t>(index)].data();
}

void QtSkin::WireClicks(QWidget& control, ControlKind kind, HWND handle, int index) {
    // In the dialog widget's context: no click reaches a window that is gone.
    QWidget* dialog = control.parentWidget();
    // Labels and group boxes are not buttons and get no connection.
    auto* button = qobject_cast<QAbstractButton*>(&control);
    if (button == nullptr) {
        return;
    }
    // The lambdas keep the handle and the index, not pointers, and look up model and window again
    // at each click, because either may be gone by then.
    if (kind == ControlKind::AutoRadio) {
        QObject::connect(button, &QAbstractButton::clicked, dialog, [this, handle, index] {
            if (ControlModel* m = ModelOf(handle)) {
                m->Click(index);
            }
            // The handler may have destroyed the window.
            if (Window* live = Find(handle)) {
                // ModelRadio does not toggle itself, so the check state shown is taken from the
                // model once the click has been handled.
                SyncControl(*live, index, kCheckChanged);
            }
        });
        return;
    }
    QObject::connect(button, &QAbstractButton::clicked, dialog, [handle, index] {
        if (ControlModel* m = ModelOf(handle)) {
            m->Click(index);
        }
    });
}

// Builds the widget tree hidden: the dialog first, then one control per template entry in order,
// then their state from the model. Nothing is shown until ShowWindow. False means the window has
// no model to mirror.
bool QtSkin::OpenWindow(CWnd& window) {
    ControlModel* model = window.Model();
    if (model == nullptr) {
        return false;
    }
    const HWND handle = window.m_hWnd;
    auto w = std::make_unique<Window>();
    w->handle = handle;
    w->font = DialogFont(model->Dialog().pointSize);
    w->base = BaseUnits(w->font);
    auto* widget = new DialogWidget(*this, handle);
    w->widget = widget;
    SetUpDialogWidget(*widget, model->Dialog(), w->base, w->font);

    for (int i = 0; i < model->Count(); ++i) {
        const ControlTemplate& c = model->Source(i);
        QWidget* control = MakeControl(c, widget);
        WireClicks(*control, c.kind, handle, i);
        PlaceControl(*control, c, w->base, w->font);
        // Registers the index under which the dialog's event filter reports this control's focus
        // to the model.
        widget->Watch(control, i);
        w->controls.emplace_back(control);
    }
    // Keys that reach the dialog itself, with no control focused, take the same path through the
    // filter as those of the controls.
    widget->installEventFilter(widget);

    // The reference outlives the move below, which hands over the pointer and leaves the Window
    // where it is. IconsChanged looks the window up by handle, so the map entry must exist before
    // that call.
    Window& ref = *w;
    windows_[handle] = std::move(w);
    for (int i = 0; i < model->Count(); ++i) {
        // Focus is left out here; ShowWindow sets it once the window is visible and active.
        SyncControl(ref, i, kTextChanged | kCheckChanged | kEnableChanged);
    }
    IconsChanged(window);
    return true;
}

void QtSkin::ShowWindow(CWnd& window, bool modal) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr || w->widget == nullptr) {
        return;
    }
    DialogWidget* widget = w->widget;
    const DialogTemplate& dialog = window.Model()->Dialog();
    // Qt applies a changed modality only when the window is next shown, so this comes before
    // show().
    if (modal) {
        widget->setWindowModality(Qt::ApplicationModal);
    }
    // A template position of 0, 0 means centred on the primary screen's usable area. On a 1920 by
    // 1080 area the centre is 959, 539, so a 300 by 200 dialog moves to 809, 439.
    if (dialog.x == 0 && dialog.y == 0) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
        }
    } else {
        widget->move(ToPixels(w->base, dialog.x, dialog.y, 0, 0).topLeft());
    }
    widget->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widget->raise();  // offscreen warns it cannot
    }
    widget->activateWindow();
    const int focus = window.Model()->Focus();
    if (focus >= 0) {
        SyncControl(*w, focus, kFocusChanged);
    }
}

// The window disappears and leaves the maps at once, while the widget object lives on until Qt
// deletes it. A handle that is not open is ignored.
void QtSkin::CloseWindow(CWnd& window) {
    auto it = windows_.find(window.m_hWnd);
    if (it == windows_.end()) {
        return;
    }
    if (DialogWidget* widget = it->second->widget) {
        widget->hide();
        // Later: this may run inside one of the widget's own signals.
        widget->deleteLater();
    }
    paintingNow_.erase(window.m_hWnd);
    windows_.erase(it);
}

// Copies the model's state into the widget for the changes named in the bit mask, one way only. A
// missing model, a destroyed widget or an index out of range does nothing.
void QtSkin::SyncControl(Window& w, int index, unsigned changes) {
    ControlModel* model = ModelOf(w.handle);
    QWidget* widget = index >= 0 && index < static_cast<int>(w.controls.size())
                          ? w.controls[static_cast<std::size_t>(index)].data()
                          : nullptr;
    if (model == nullptr || widget == nullptr) {
        return;
    }
    if ((changes & kTextChanged) != 0) {
        const QString text = FromText(model->Text(index));
        if (auto* label = dynamic_cast<QLabel*>(widget)) {
            // A plain-text label would show the mnemonic's ampersand, while buttons and group
            // boxes turn it into an underline and so get the text unstripped.
            label->setText(FromText(StripMnemonic(model->Text(index))));
        } else if (auto* box = dynamic_cast<QGroupBox*>(widget)) {
            box->setTitle(text);
        } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
            button->setText(text);
        }
        widget->setAccessibleName(FromText(model->AccessibleName(index)));
    }
    if ((changes & kCheckChanged) != 0) {
        if (auto* radio = dynamic_cast<QRadioButton*>(widget)) {
            // setChecked does not emit clicked, so this does not come back to the model as a
            // user's click.
            radio->setChecked(model->IsChecked(index));
        }
    }
    if ((changes & kEnableChanged) != 0) {
        // Disabling the focused widget makes Qt look for another one through
        // DialogWidget::focusNextPrevChild, which passes the choice to the model.
        widget->setEnabled(model->IsEnabled(index));
    }
    // This follows the enable step because Qt refuses the focus to a disabled widget. The model is
    // asked again, so a control that no longer has its focus does not take it.
    if ((changes & kFocusChanged) != 0) {
        if (model->Focus() == index) {
            widget->setFocus(Qt::OtherFocusReason);
        } else if (model->Focus() < 0 && widget->hasFocus()) {
            widget->clearFocus();
        }
    }
    // Now, not at the next event: the handler that pushed this may block next.
    widget->repaint();
}

void QtSkin::ControlChanged(CWnd& window, int index, unsigned changes) {
    if (Window* w = Find(window.m_hWnd)) {
        SyncControl(*w, index, changes);
    }
}

void QtSkin::IconsChanged(CWnd& window) {
    Window* w = Find(window.m_hWnd);
    if (w == nullptr || w->widget == nullptr) {
        return;
    }
    QIcon icon;
    // Both sizes go into one QIcon, from which Qt picks the fitting image. A handle without an
    // icon resource adds nothing.
    AddIcon(icon, WindowIcon(window.m_hWnd, ICON_BIG));
    AddIcon(icon, WindowIcon(window.m_hWnd, ICON_SMALL));
    w->widget->setWindowIcon(icon);
}

// Blocks until done() holds. Calls can nest, each with its own entry in loops_.
bool QtSkin::RunModalLoop(const std::function<bool()>& done) {
    Loop loop;
    loop.done = &done;
    loops_.push_back(&loop);
    TimersChanged();  // ticks go on inside it, also when it opens from input taken in before one
    // The predicate, not the end of exec(), decides. It is tested before the first exec() too,
    // since a quit() sent to a loop that is not yet running has no effect.
    while (!done()) {
        loop.loop.exec(QEventLoop::DialogExec);
    }
    std::erase(loops_, &loop);
    return true;
}

// Ends each loop whose predicate now holds. An outer loop told to quit returns only after the
// loops nested inside it have returned.
void QtSkin::WakeModalLoops() {
    for (Loop* loop : loops_) {
        if ((*loop->done)()) {
            loop->loop.quit();
        }
    }
}

// Arms the one QTimer for the nearest pending timer, replacing an earlier wait, or stops it when
// none is pending.
void QtSkin::TimersChanged() {
    const auto wait = TimeToNextTimer();
    if (!wait) {
        timer_.stop();
        return;
    }
    timer_.start(static_cast<int>(wait->count()));
}

void QtSkin::OnTimerDue() {
    // A tick only when no input waits, as on Windows: input that came in while the last tick
    // blocked (the display connection's, not yet taken in by Qt) is handled first. The QTimer is
    // idle meanwhile unless that input changes the timers or opens a modal loop; a tick that falls
    // due inside such a loop is delivered at once.
    if (!takingInput_) {
        takingInput_ = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        takingInput_ = false;
        if (timer_.isActive()) {
            return;  // re-armed by the input: that timeout delivers the tick
        }
        for (Loop* loop : loops_) {
            if ((*loop->done)()) {
                TimersChanged();  // the input ended a loop: it goes first
                return;
            }
        }
    }
    // One tick a timeout, each re-arming the QTimer first: every Qt loop, also QMessageBox's,
    // delivers them, and other events get their turn between ticks.
    if (!DeliverDueTimer()) {
        TimersChanged();
    }
}

// Blocks in a loop of Qt's own, outside loops_, so WakeModalLoops does not end it. The result is
// IDOK however the box is closed.
int QtSkin::ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                           UINT /*type*/) {
    Window* w = owner != nullptr ? Find(owner->m_hWnd) : nullptr;
    QWidget* parent = w != nullptr ? w->widget.data() : nullptr;
    QMessageBox box(QMessageBox::Warning, FromText(caption.str()), FromText(text.str()),
                    QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    box.setFont(w != nullptr ? w->font : DialogFont(8));
    box.setAccessibleName(FromText(caption.str()));
    box.setAccessibleDescription(FromText(text.str()));
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
        ok->setAccessibleName(QStringLiteral("OK"));
    }
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setAccessibleName(FromText(text.str()));
    }
    TimersChanged();  // ticks go on inside it, also when it opens from input taken in before one
    box.exec();
    return IDOK;
}

void QtSkin::ShowHelp(CWnd* owner) {
    Window* w = owner != nullptr ? Find(owner->m_hWnd) : nullptr;
    QWidget* parent = w != nullptr ? w->widget.data() : nullptr;
    const QString name = QStringLiteral("quorvan_help");
    // One help window per owner: an existing one with the same parent is brought forward instead
    // of a second being made.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->parentWidget() == parent) {
            top->show();
            top->activateWindow();
            return;
        }
    }
    // Not modal: the dialog stays usable beside it. As the dialog's child it is not blocked by
    // the dialog's modality, and goes with it.
    auto* help = new QDialog(parent);
    help->setObjectName(name);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setAttribute(Qt::WA_QuitOnClose, false);
    help->setWindowTitle(QString::fromUtf8(AfxGetAppName()) + QStringLiteral(" help"));
    help->setFont(w != nullptr ? w->font : DialogFont(8));
    auto* layout = new QVBoxLayout(help);
    auto* text = new QTextBrowser(help);
    const char* html = AfxModuleResources().helpText;
    text->setHtml(FromText(WithKeys(html != nullptr ? html : "", kKeys)));
    text->setAccessibleName(QStringLiteral("Help"));
    layout->addWidget(text);
    auto* version = new QLabel(QStringLiteral("Version ") + FromText(VersionString().str()), help);
    layout->addWidget(version);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, help);
    // The Close button has the reject role, so its click arrives as rejected. Closing then deletes
    // the window through WA_DeleteOnClose.
    QObject::connect(buttons, &QDialogButtonBox::rejected, help, &QDialog::close);
    layout->addWidget(buttons);
    help->resize(420, 360);
    help->show();
}

bool QtSkin::IsIconic(CWnd& window) {
    QWidget* widget = WindowWidget(window.m_hWnd);
    return widget != nullptr && widget->isMinimized();
}

// The rectangle starts at 0, 0 and is empty when the window has no widget.
RECT QtSkin::ClientRect(CWnd& window) {
    QSize size;
    if (QWidget* widget = WindowWidget(window.m_hWnd)) {
        size = widget->size();
    }
    return RECT{0, 0, size.width(), size.height()};
}

// Lends Qt's painter to the window's WM_PAINT handler: BeginPaint finds it in paintingNow_ by the
// window handle, and it is withdrawn when the handler returns.
void QtSkin::PaintWindow(HWND window, QPainter& painter) {
    CWnd* wnd = CWnd::FromHandle(window);
    if (wnd == nullptr) {
        return;
    }
    // A paint that arrives inside another paint of the same window puts the outer painter back
    // afterwards.
    QPainter* before = paintingNow_.count(window) != 0 ? paintingNow_[window] : nullptr;
    paintingNow_[window] = &painter;
    wnd->WindowProc(WM_PAINT, 0, 0);
    if (before != nullptr) {
        paintingNow_[window] = before;
    } else {
        paintingNow_.erase(window);
    }
}

HDC QtSkin::BeginPaint(CWnd& window) {
    // Outside a paint event Qt cannot paint: the context then draws nothing.
    auto it = paintingNow_.find(window.m_hWnd);
    // The context is a made-up number used only as a key into painters_: 0x40000, then 0x40010 and
    // so on, so paints in progress have different keys.
    const HDC dc = reinterpret_cast<HDC>(nextDc_);
    nextDc_ += 0x10;
    // The null is stored on purpose: DrawIcon tells a known context without a painter, which
    // succeeds and draws nothing, from an unknown one, which fails.
    painters_[dc] = it != paintingNow_.end() ? it->second : nullptr;
    return dc;
}

void QtSkin::EndPaint(CWnd& /*window*/, HDC dc) {
    painters_.erase(dc);
}

void QtSkin::EraseIconBackground(CWnd& window, HDC dc) {
    auto it = painters_.find(dc);
    QWidget* widget = WindowWidget(window.m_hWnd);
    if (it == painters_.end() || it->second == nullptr || widget == nullptr) {
        return;
    }
    it->second->fillRect(widget->rect(), widget->palette().window());
}

// False means only that the context is unknown, before BeginPaint or after EndPaint. The image is
// the 32 by 32 one, or else the widest.
bool QtSkin::DrawIcon(HDC dc, int x, int y, const IconResource& icon) {
    auto it = painters_.find(dc);
    if (it == painters_.end()) {
        return false;
    }
    const IconImage* image = IconSizedImage(icon);
    if (it->second != nullptr && image != nullptr) {
        it->second->drawImage(QPoint(x, y), ToImage(*image));
    }
    return true;
}

}  // namespace afx::qt
