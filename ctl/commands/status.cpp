// quorvan-ctl status: the switch's status once, or each change with --watch.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "client.h"
#include "commands.h"

namespace ctl {
namespace {

std::string StatusText(const Options& options, const StatusView& view, const std::string& port,
                       const AntennaNames& names) {
    return (options.json ? StatusJson(view, port, names) : StatusLine(view, names)) + "\n";
}

int StatusOnce(const Options& options, const std::string& portName, const AntennaNames& names) {
    CComPort port{CString(portName.c_str())};
    std::string why;
    if (!OpenPort(port, why)) {
        Fail(portName, why);
        return kExitPort;
    }
    const StatusByte s = port.QueryStatus();
    port.Close();
    if (s == NO_REPLY) {
        Fail(portName, "no answer from the switch");
        return kExitAnswer;
    }
    StatusView view;
    ApplyStatus(view, s);
    WriteOut(StatusText(options, view, portName, names));
    return kExitOk;
}

// status --watch: a line each time what it shows changes.
class StatusWatch {
  public:
    StatusWatch(const Options& options, std::string port, const AntennaNames& names)
        : options_(options), port_(std::move(port)), names_(names), lastOpened_(Clock::now()) {}

    // One poll; the milliseconds to wait before the next.
    int Tick() {
        const auto tick = Clock::now();
        Look();
        const std::string line = StatusText(options_, view_, port_, names_);
        if ((first_ || line != printed_) && WriteOut(line)) {
            printed_ = line;
            first_ = false;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tick).count();
        return static_cast<int>(std::max<long long>(0, kPollMs - elapsed));
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPollMs = 500;
    static constexpr auto kBusyMark = std::chrono::seconds(2);

    void Look() {
        CComPort port{CString(port_.c_str())};
        std::string why;
        if (OpenPort(port, why, false)) {
            const StatusByte s = port.QueryStatus();
            port.Close();
            ApplyStatus(view_, s);
            view_.link = Link::Ok;
            lastOpened_ = Clock::now();
            lastWhy_.clear();
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            // A port that no longer exists is a switch that is gone.
            ApplyStatus(view_, NO_REPLY);
            view_.link = Link::Ok;
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            // Held for an exchange is the window at work: that tick just goes without. Held
            // longer, what is shown is old, and the line says so.
            if (Clock::now() - lastOpened_ >= kBusyMark) {
                view_.link = Link::Busy;
            }
        } else if (why != lastWhy_) {
            Fail(port_, why);
            lastWhy_ = why;
        }
    }

    const Options& options_;
    const std::string port_;
    const AntennaNames& names_;
    StatusView view_;
    std::string printed_;
    bool first_ = true;
    std::string lastWhy_;
    Clock::time_point lastOpened_;
};

}  // namespace

int Status(const Options& options, const std::string& portName, const AntennaNames& names) {
    if (!options.watch) {
        return StatusOnce(options, portName, names);
    }
    WatchOutput();
    StatusWatch watch(options, portName, names);
    while (!g_stop) {
        SleepFor(watch.Tick());
    }
    return kExitOk;
}

}  // namespace ctl
