// The utility's own CPU time while it polls an answering switch: the real application, "Auto Port"
// clicked once its window is up, then user plus system time over a stretch of polling. Needs
// QUORVAN_PORT_DIR with the simulated switch in it (idle_cpu.sh sets it up).
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "afxwin.h"
#include "bench_support.h"
#include "quorvan_app.h"

namespace {

QAbstractButton* FindButton(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

bool ShowsLabel(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() == text) {
            return true;
        }
    }
    return false;
}

struct Result {
    double cpuMs = 0;
    double wallMs = 0;
    std::string error;
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    bool usage = argc != 1;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) {
        const char* end = argv[2] + std::strlen(argv[2]);
        const auto [p, ec] = std::from_chars(argv[2], end, seconds);
        usage = ec != std::errc() || p != end || seconds < 1 || seconds > 3600;
    }
    if (usage) {
        std::fputs("usage: idle_quorvan [--seconds N]   (default 20)\n", stderr);
        return 2;
    }

    QApplication app(argc, argv);
    Result result;
    QPointer<QWidget> dialog;

    // A message box means discovery went wrong: noted, and closed so that nothing hangs.
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
                if (result.error.empty()) {
                    result.error = "message box: " + box->text().toStdString();
                }
                box->accept();
            }
        }
    });
    boxCloser.start(100);

    double cpuStart = 0;
    std::int64_t wallStart = 0;
    auto finish = [&] {
        result.cpuMs = (bench::CpuSeconds() - cpuStart) * 1e3;
        result.wallMs = static_cast<double>(bench::MonotonicNs() - wallStart) / 1e6;
        if (dialog == nullptr) {
            result.error = "the window went away";
            return;
        }
        if (!ShowsLabel(dialog, QStringLiteral("On"))) {
            result.error = "the switch did not answer the poll";
        }
        QCoreApplication::postEvent(dialog, new QCloseEvent);
    };
    bench::FirstFrameWatch watch([&](QWidget* window) {
        dialog = window;
        QAbstractButton* autoPort = FindButton(window, QStringLiteral("Auto Port"));
        if (autoPort == nullptr) {
            result.error = "no \"Auto Port\" button";
            QCoreApplication::postEvent(window, new QCloseEvent);
            return;
        }
        // Returns once the switch is found and its band map read; the poll runs from here on.
        autoPort->click();
        if (result.error.empty() && !ShowsLabel(window, QStringLiteral("USB Active"))) {
            result.error = "the switch was not found";
        }
        if (!result.error.empty()) {
            QCoreApplication::postEvent(window, new QCloseEvent);
            return;
        }
        // Its wake-ups are no part of the utility's idle cost; no message box can come from here.
        boxCloser.stop();
        cpuStart = bench::CpuSeconds();
        wallStart = bench::MonotonicNs();
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, finish);
    });
    app.installEventFilter(&watch);

    RegisterQuorvanProgram();
    const int rc = AfxWinMain(argc, argv);
    app.removeEventFilter(&watch);
    if (!result.error.empty() || result.wallMs <= 0) {
        std::fprintf(stderr, "idle_quorvan: %s\n",
                     result.error.empty() ? "the window closed early" : result.error.c_str());
        return rc != 0 ? rc : 1;
    }
    std::printf("idle_cpu_percent=%.3f cpu_ms=%.1f window_ms=%.0f\n",
                100.0 * result.cpuMs / result.wallMs, result.cpuMs, result.wallMs);
    return rc;
}
