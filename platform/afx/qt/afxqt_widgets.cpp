// The Qt skin's widgets: the dialog's top-level widget and its input for the model, the widget
// of each control kind and its place, radio buttons for assistive technology, icon images.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <cstdint>
#include <optional>

#include "afxqt_widgets.h"

namespace afx::qt {

namespace {

// Qt must not toggle it: the model decides every check state.
class ModelRadio : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void nextCheckState() override {}
};

// Qt presents a radio that is not auto-exclusive as a check box; it is a radio button to the
// user, whatever decides the exclusivity.
class RadioAccessible : public QAccessibleWidget {
  public:
    explicit RadioAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::RadioButton) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        return s;
    }

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty()) {
            s = QString::fromUtf8(StripMnemonic(Button()->text().toStdString()));
        }
        return s;
    }

    QStringList actionNames() const override {
        if (!widget()->isEnabled()) {
            return {};
        }
        return {pressAction(), toggleAction()};
    }

    void doAction(const QString& action) override {
        if (widget()->isEnabled() && (action == pressAction() || action == toggleAction())) {
            Button()->click();  // to the model, as a user's click
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

  private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A group box as dialogs draw it: the etched frame's top line runs through the middle of the
// title, so controls placed just below the rectangle's top clear the line. Qt styles put the whole
// frame below the title instead.
class ModelGroupBox : public QGroupBox {
  public:
    using QGroupBox::QGroupBox;

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const QPalette& pal = palette();
        const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
        painter.setPen(pal.color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(pal.color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
        if (title().isEmpty()) {
            return;
        }
        const int indent = metrics.averageCharWidth();
        const QRect text(indent, 0, metrics.horizontalAdvance(title()) + indent / 2 + 2,
                         metrics.height());
        painter.fillRect(text, pal.window());
        style()->drawItemText(&painter, text, Qt::AlignCenter | Qt::TextShowMnemonic, pal,
                              isEnabled(), title(), QPalette::WindowText);
    }
};

std::optional<Key> DialogKey(const QKeyEvent& e) {
    switch (e.key()) {
        case Qt::Key_Tab:
            return (e.modifiers() & Qt::ShiftModifier) ? Key::ShiftTab : Key::Tab;
        case Qt::Key_Backtab:
            return Key::ShiftTab;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Key::Enter;
        case Qt::Key_Escape:
            return Key::Escape;
        case Qt::Key_F1:
            return Key::F1;
        default:
            return std::nullopt;
    }
}

}  // namespace

QString FromText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
QString FromText(const char* text) {
    return QString::fromUtf8(text != nullptr ? text : "");
}

QAccessibleInterface* RadioAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QRadioButton") &&
        dynamic_cast<ModelRadio*>(object) != nullptr) {
        return new RadioAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

// ---- The dialog's top-level widget --------------------------------------------------------------

void DialogWidget::Watch(QWidget* control, int index) {
    control->installEventFilter(this);
    indexOf_[control] = index;
}

void DialogWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    skin_.PaintWindow(hWnd_, painter);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The close box is IDCANCEL; EndDialog closes the window.
    event->ignore();
    if (ControlModel* model = ModelOf(hWnd_)) {
        model->CloseBox();
    }
}

void DialogWidget::reject() {
    if (ControlModel* model = ModelOf(hWnd_)) {
        model->CloseBox();
    }
}

bool DialogWidget::focusNextPrevChild(bool next) {
    // Qt moves the focus itself (e.g. off a control being disabled): the model's order rules.
    if (ControlModel* model = ModelOf(hWnd_)) {
        model->KeyPress(next ? Key::Tab : Key::ShiftTab);
    }
    return true;
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (const auto key = DialogKey(*static_cast<QKeyEvent*>(event))) {
            if (ControlModel* model = ModelOf(hWnd_)) {
                model->KeyPress(*key);
            }
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        // A click gave a control the focus; QDialog also sends fake focus-ins to the default
        // button for its look, which must not move the model's focus.
        auto it = indexOf_.find(watched);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (it != indexOf_.end() && widget != nullptr && widget == focusWidget()) {
            if (ControlModel* model = ModelOf(hWnd_)) {
                model->SetFocus(it->second);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Controls ----------------------------------------------------------------------------------

void SetUpDialogWidget(DialogWidget& widget, const DialogTemplate& dialog, QSize base,
                       const QFont& font) {
    widget.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    widget.setAttribute(Qt::WA_QuitOnClose, false);
    widget.setWindowTitle(FromText(dialog.title));
    widget.setAccessibleName(FromText(dialog.title));
    widget.setFont(font);
    const QRect frame = QtSkin::ToPixels(base, dialog.x, dialog.y, dialog.cx, dialog.cy);
    widget.setFixedSize(frame.size());
}

QWidget* MakeControl(const ControlTemplate& c, QWidget* parent) {
    switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(parent);
            button->setAutoDefault(false);  // Enter is the model's
            button->setDefault(c.kind == ControlKind::DefPushButton);
            return button;
        }
        case ControlKind::GroupBox: {
            auto* box = new ModelGroupBox(parent);
            // Drawn over the controls it frames, it must not take their clicks.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            return box;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(((c.style & SS_CENTER) != 0 ? Qt::AlignHCenter : Qt::AlignLeft) |
                                Qt::AlignTop);
            return label;
        }
        case ControlKind::AutoRadio: {
            auto* radio = new ModelRadio(parent);
            // Qt's exclusivity is per parent widget, and an exclusive group cannot clear all its
            // buttons: the model's groups rule instead.
            radio->setAutoExclusive(false);
            return radio;
        }
    }
    return nullptr;
}

void PlaceControl(QWidget& control, const ControlTemplate& c, QSize base, const QFont& font) {
    const bool focusable = (c.style & WS_TABSTOP) != 0 &&
                           (c.kind != ControlKind::GroupBox && c.kind != ControlKind::Static);
    control.setFocusPolicy(focusable ? Qt::StrongFocus : Qt::NoFocus);
    control.setFont(font);
    control.setGeometry(QtSkin::ToPixels(base, c.x, c.y, c.cx, c.cy));
    if (c.accessibleDescription != nullptr) {
        control.setAccessibleDescription(FromText(c.accessibleDescription));
    }
}

// ---- Icons -------------------------------------------------------------------------------------

QImage ToImage(const IconImage& image) {
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    const std::size_t needed = std::size_t(image.width) * std::size_t(image.height);
    if (image.pixels.size() < needed) {
        return out;
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t index =
                image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            const std::uint32_t argb = index < image.palette.size() ? image.palette[index] : 0u;
            out.setPixel(x, y, argb);
        }
    }
    return out;
}

const IconImage* IconSizedImage(const IconResource& icon) {
    const IconImage* best = nullptr;
    for (const IconImage& image : icon.images) {
        if (image.width == 32 && image.height == 32) {
            return &image;
        }
        if (best == nullptr || image.width > best->width) {
            best = &image;
        }
    }
    return best;
}

void AddIcon(QIcon& icon, HICON handle) {
    if (const IconResource* resource = IconFromHandle(handle)) {
        for (const IconImage& image : resource->images) {
            icon.addPixmap(QPixmap::fromImage(ToImage(image)));
        }
    }
}

}  // namespace afx::qt
