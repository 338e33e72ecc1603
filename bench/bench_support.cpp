/*
 * Times a program's start-up from its exec to its first complete window frame. MeasureStartup
 * reads the start time from the environment, installs a FirstFrameWatch on the application and
 * runs the caller's modal window. The watch adds up painted regions until they cover the window,
 * then reports it from a queued call; that callback takes the elapsed time and posts a close
 * event, which lets showWindow return and the result line be printed.
 */
#include "bench_support.h"

#include <sys/resource.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

std::optional<std::int64_t> ExecTimeNs() {
    const char* text = std::getenv(kExecTimeVariable);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::int64_t ns = 0;
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, ns);
    // The whole text must be one positive number: "12x" parses as 12 but leaves p short of end, so
    // it counts as no time at all.
    if (ec != std::errc() || p != end || ns <= 0) {
        return std::nullopt;
    }
    return ns;
}

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

FirstFrameWatch::FirstFrameWatch(std::function<void(QWidget*)> onFrame)
    : onFrame_(std::move(onFrame)) {}

bool FirstFrameWatch::eventFilter(QObject* watched, QEvent* event) {
    if (seen_ || event->type() != QEvent::Paint || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) {
        return false;
    }
    // A window may be painted in pieces (a control repainted on its own paints the window behind
    // it too): only the whole counts as a frame.
    QRegion& painted = painted_[widget];
    painted += static_cast<QPaintEvent*>(event)->region();
    // In a 100x50 window, a first paint of the top 20 rows leaves 100x30 uncovered, so the watch
    // waits for more.
    if (!QRegion(widget->rect()).subtracted(painted).isEmpty()) {
        return false;
    }
    // Set before the call is queued, so later paints in the same pass cannot queue a second one.
    seen_ = true;
    painted_.clear();
    // The controls are painted after the window, in the same pass; queued, this runs once the
    // pass is done and flushed.
    QPointer<QWidget> window(widget);
    QMetaObject::invokeMethod(
        this,
        [this, window] {
            QCoreApplication::instance()->removeEventFilter(this);
            // The window may be destroyed between the paint and this call; the QPointer is then
            // null and no frame is reported.
            if (window != nullptr) {
                onFrame_(window);
            }
        },
        Qt::QueuedConnection);
    // False lets the paint go on to the widget.
    return false;
}

int MeasureStartup(const char* name, const std::function<int()>& showWindow) {
    const std::optional<std::int64_t> start = ExecTimeNs();
    if (!start) {
        std::fprintf(stderr, "%s: %s is not set; start it through bench_exec\n", name,
                     kExecTimeVariable);
        return 2;
    }
    std::optional<double> firstFrameMs;
    FirstFrameWatch watch([&](QWidget* window) {
        firstFrameMs = static_cast<double>(MonotonicNs() - *start) / 1e6;
        const auto controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
        std::fprintf(stderr, "%s: %dx%d window, %lld controls, %s, Qt %s\n", name, window->width(),
                     window->height(), static_cast<long long>(controls),
                     qPrintable(QGuiApplication::platformName()), qVersion());
        // Posted, not sent, so the window closes from the event loop after this callback has
        // returned.
        QCoreApplication::postEvent(window, new QCloseEvent);
    });
    QCoreApplication::instance()->installEventFilter(&watch);
    // A window that never shows must not hang the runner.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [name] {
        std::fprintf(stderr, "%s: no frame within 60 s\n", name);
        std::_Exit(3);
    });
    watchdog.start(60'000);

    const int rc = showWindow();
    QCoreApplication::instance()->removeEventFilter(&watch);
    if (!firstFrameMs) {
        std::fprintf(stderr, "%s: the window closed before its first frame (exit code %d)\n", name,
                     rc);
        // A run without a frame must not pass as a success: exit code 0 becomes 1, while 5 stays
        // 5.
        return rc != 0 ? rc : 1;
    }
    std::printf("first_paint_ms=%.1f max_rss_kb=%ld\n", *firstFrameMs, MaxRssKb());
    return rc;
}

}  // namespace bench
