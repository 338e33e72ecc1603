// What the start-up and idle benchmarks share: clocks, peak memory, and the moment a window's
// first frame is complete.
#pragma once

#include <QObject>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "exec_clock.h"

class QEvent;
class QWidget;

namespace bench {

// The time bench_exec noted, or nothing when the program was not started through it.
std::optional<std::int64_t> ExecTimeNs();
// Peak resident set of the process so far (getrusage ru_maxrss).
long MaxRssKb();
// User plus system time of all the process's threads.
double CpuSeconds();

// An application-wide event filter. A window's first frame is complete once paint events have
// covered every pixel of it and the paint pass that did so (its controls included) has been
// flushed, which is when control is back in the event loop. `onFrame` runs then, once, from the
// event loop; from then on the filter is out of the way of every event.
class FirstFrameWatch : public QObject {
  public:
    explicit FirstFrameWatch(std::function<void(QWidget* window)> onFrame);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(QWidget*)> onFrame_;
    std::map<QWidget*, QRegion> painted_;
    bool seen_ = false;
};

// The start-up measurement: runs `showWindow` (which makes a window, shows it modally and returns
// once it is closed) and closes the window, as its close box would, once its first frame is
// complete. Prints `first_paint_ms=<ms since exec> max_rss_kb=<peak>` on standard output and what
// was shown on standard error. Needs the QApplication and bench_exec's time; returns the exit code.
int MeasureStartup(const char* name, const std::function<int()>& showWindow);

}  // namespace bench
