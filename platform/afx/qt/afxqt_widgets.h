// Between the Qt skin's files: the widgets it makes for a dialog and its controls, and the
// icons' images.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <map>
#include <string>

#include "afxmodel.h"
#include "afxqt.h"

class QAccessibleInterface;

namespace afx::qt {

QString FromText(const std::string& text);
QString FromText(const char* text);

// Radio buttons are presented to assistive technology as radio buttons (Qt would say check box).
QAccessibleInterface* RadioAccessibleFactory(const QString& className, QObject* object);

// A dialog's top-level widget: its paint events go to the skin; the close box, Esc, the dialog
// keys and the focus a click gives go to the model.
class DialogWidget : public QDialog {
  public:
    DialogWidget(QtSkin& skin, HWND hWnd) : skin_(skin), hWnd_(hWnd) {}

    // Takes the control's dialog keys and focus-ins for the model, as control `index`.
    void Watch(QWidget* control, int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QtSkin& skin_;
    const HWND hWnd_;
    std::map<QObject*, int> indexOf_;
};

// The dialog's top-level widget at the template's size, fixed, with its title.
void SetUpDialogWidget(DialogWidget& widget, const DialogTemplate& dialog, QSize base,
                       const QFont& font);
// The widget of a control's kind; its clicks are wired by the skin.
QWidget* MakeControl(const ControlTemplate& c, QWidget* parent);
// At its template rectangle, in the dialog font; only tab stops that take input take the focus.
void PlaceControl(QWidget& control, const ControlTemplate& c, QSize base, const QFont& font);

QImage ToImage(const IconImage& image);
// The image DrawIcon uses: the one of the system icon size, else the largest.
const IconImage* IconSizedImage(const IconResource& icon);
// The images of the icon behind a LoadIcon handle, added to `icon`.
void AddIcon(QIcon& icon, HICON handle);

}  // namespace afx::qt
