// The Qt Widgets skin: one fixed-size top-level window per dialog, controls placed at their
// template rectangles converted by the dialog font's base units. The widgets only mirror the
// ControlModel; clicks and the dialog keys go to the model, which decides.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "afxskin.h"

class QDialog;
class QPainter;
class QWidget;

namespace afx::qt {

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

class QtSkin : public Skin {
  public:
    // Needs a QApplication. Installs itself as the skin while it lives and sets the application's
    // name (AfxGetAppName) and version (VersionInfo).
    QtSkin();
    ~QtSkin() override;
    QtSkin(const QtSkin&) = delete;
    QtSkin& operator=(const QtSkin&) = delete;

    // The dialog font: DejaVu Sans at `pointSize`, sized for 96 DPI whatever the screen's.
    static QFont DialogFont(int pointSize);
    // Base units of a font: x = average width of the 52 letters, rounded; y = its height.
    static QSize BaseUnits(const QFont& font);
    // A dialog-unit rectangle in pixels for those base units.
    static QRect ToPixels(QSize base, int x, int y, int cx, int cy);

    bool OpenWindow(CWnd& window) override;
    void ShowWindow(CWnd& window, bool modal) override;
    void CloseWindow(CWnd& window) override;
    void ControlChanged(CWnd& window, int index, unsigned changes) override;
    void IconsChanged(CWnd& window) override;
    bool RunModalLoop(const std::function<bool()>& done) override;
    void WakeModalLoops() override;
    void TimersChanged() override;
    int ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                       UINT type) override;
    void ShowHelp(CWnd* owner) override;
    bool IsIconic(CWnd& window) override;
    RECT ClientRect(CWnd& window) override;
    HDC BeginPaint(CWnd& window) override;
    void EndPaint(CWnd& window, HDC dc) override;
    void EraseIconBackground(CWnd& window, HDC dc) override;
    bool DrawIcon(HDC dc, int x, int y, const IconResource& icon) override;

    // The dialog widget's paint event, with its painter (internal to the skin).
    void PaintWindow(HWND window, QPainter& painter);

  private:
    // Tests find the widgets of a window and of its controls too (tests/support).
    friend struct QtTestAccess;

    struct Window;
    struct Loop;
    Window* Find(HWND window) const;
    // The top-level widget of a window and the widget of a control (template index).
    QWidget* WindowWidget(HWND window) const;
    QWidget* ControlWidget(HWND window, int index) const;
    // Clicks on a button or radio go to the model as the user's.
    void WireClicks(QWidget& control, ControlKind kind, HWND handle, int index);
    void SyncControl(Window& w, int index, unsigned changes);
    void OnTimerDue();

    Skin* previous_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::vector<Loop*> loops_;
    bool takingInput_ = false;
    QTimer timer_;
    // Painters of the paint events in progress, by the HDC handed out for them.
    std::map<HDC, QPainter*> painters_;
    std::uintptr_t nextDc_ = 0x40000;
    std::map<HWND, QPainter*> paintingNow_;
};

}  // namespace afx::qt
