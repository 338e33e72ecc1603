// The baseline for startup_quorvan: a plain QDialog of the utility's pixel size, shown modally.
// With --controls it also has 76 plain Qt widgets at the utility's control rectangles (push
// buttons, radio buttons, and labels for the texts and the group boxes' titles), so that what the
// controls cost and what our framework costs can be told apart; --group-boxes makes the four group
// boxes stock QGroupBoxes, whose style drawing is dearer than the frame the Qt skin draws.
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstring>

#include "afxqt.h"
#include "afxresource.h"
#include "bench_support.h"
#include "quorvan_resources.h"
#include "resource.h"

namespace {

enum class Controls { None, Plain, WithGroupBoxes };

QWidget* MakeControl(const afx::ControlTemplate& c, Controls controls, QWidget* parent) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
        case afx::ControlKind::PushButton:
        case afx::ControlKind::DefPushButton:
            return new QPushButton(text, parent);
        case afx::ControlKind::GroupBox:
            if (controls == Controls::WithGroupBoxes) {
                return new QGroupBox(text, parent);
            }
            return new QLabel(text, parent);
        case afx::ControlKind::Static:
            return new QLabel(text, parent);
        case afx::ControlKind::AutoRadio:
            return new QRadioButton(text, parent);
    }
    return new QWidget(parent);
}

int ShowBareDialog(Controls controls) {
    const afx::DialogTemplate* dialog = afx::FindDialogTemplate(IDD_QUORVAN_DIALOG);
    if (dialog == nullptr) {
        std::fputs("startup_bare_qt: the utility's dialog template is missing\n", stderr);
        return 2;
    }
    // The size as the Qt skin computes it for the utility's window.
    using afx::qt::QtSkin;
    const QFont font = QtSkin::DialogFont(dialog->pointSize);
    const QSize base = QtSkin::BaseUnits(font);

    QDialog window;
    window.setWindowTitle(QString::fromUtf8(dialog->title));
    window.setFont(font);
    window.setFixedSize(QtSkin::ToPixels(base, 0, 0, dialog->cx, dialog->cy).size());
    if (controls != Controls::None) {
        for (const afx::ControlTemplate& c : dialog->controls) {
            QWidget* control = MakeControl(c, controls, &window);
            control->setGeometry(QtSkin::ToPixels(base, c.x, c.y, c.cx, c.cy));
        }
    }
    window.exec();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    afx::RegisterModuleResources(QuorvanResources());
    Controls controls = Controls::None;
    const char* name = "startup_bare_qt";
    if (argc == 2 && std::strcmp(argv[1], "--controls") == 0) {
        controls = Controls::Plain;
        name = "startup_bare_qt --controls";
    } else if (argc == 2 && std::strcmp(argv[1], "--group-boxes") == 0) {
        controls = Controls::WithGroupBoxes;
        name = "startup_bare_qt --group-boxes";
    } else if (argc != 1) {
        std::fputs("usage: startup_bare_qt [--controls | --group-boxes]\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    return bench::MeasureStartup(name, [&] { return ShowBareDialog(controls); });
}
