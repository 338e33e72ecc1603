// follow: the antenna follows the band the radio is on, read from rigctld.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "band_edges.h"
#include "client.h"
#include "rig_client.h"

namespace ctl {
namespace {

constexpr int kPollMs = 500;
constexpr int kRetryMs = 3000;

std::string MHz(std::int64_t hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g MHz", static_cast<double>(hz) / 1e6);
    return buf;
}

std::string AntennaText(int a) {
    return a == 0 ? "no antenna" : "antenna " + std::to_string(a);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One line when something goes away, one when it is back; nothing in between.
class Outage {
  public:
    explicit Outage(std::string what) : what_(std::move(what)) {}
    void Down(const std::string& why) {
        if (!down_) {
            Fail(what_, why + "; trying again every 3 s");
            down_ = true;
        }
    }
    void Up(const char* text) {
        if (down_) {
            Fail(what_, text);
            down_ = false;
        }
    }
    bool IsDown() const { return down_; }
    void Rename(std::string what) { what_ = std::move(what); }

  private:
    std::string what_;
    bool down_ = false;
};

// How a step of a poll went: a failed step ends the poll and the next waits the retry time.
enum class Step { Ok, SwitchFailed, RigFailed };

class Follower {
  public:
    Follower(const Options& options, std::optional<std::string> port)
        : options_(options),
          rig_(options.rigHost, options.rigPort),
          rigOutage_("rigctld " + rig_.Address()),
          switchOutage_(port.value_or("switch")),
          port_(std::move(port)) {}

    // One look at the radio and, when it asks for it, at the switch; the milliseconds to wait
    // before the next.
    int Poll() {
        const auto tick = std::chrono::steady_clock::now();
        std::string why;
        std::int64_t hz = 0;
        if (!rig_.GetFrequency(hz, why)) {
            rigOutage_.Down(why);
            return kRetryMs;
        }
        rigOutage_.Up("connected again");
        if (!port_ && !FindPort(why)) {
            return kRetryMs;
        }
        SetMessagePort(*port_);

        const int band = BandCodeForFrequency(hz);
        Step step = band != lastBand_ ? TakeBand(band, why) : Step::Ok;
        if (step == Step::Ok) {
            step = SelectTarget(hz, band, why);
        }
        if (step == Step::RigFailed) {
            return kRetryMs;
        }
        if (step == Step::SwitchFailed) {
            switchOutage_.Down(why);
        } else if (lastBand_ == band) {
            switchOutage_.Up("the switch answers again");
        }
        const int waitMs = step == Step::SwitchFailed ? kRetryMs : kPollMs;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - tick)
                                 .count();
        return static_cast<int>(std::max<long long>(0, waitMs - elapsed));
    }

  private:
    bool FindPort(std::string& why) {
        bool busy = false;
        MuteDeviceMessages(true);
        port_ = FindSwitch(why, busy);
        MuteDeviceMessages(false);
        if (!port_) {
            switchOutage_.Down(why);
            return false;
        }
        switchOutage_.Rename(*port_);
        switchOutage_.Up("found");
        return true;
    }

    // The antenna wanted on a band the radio has just moved to.
    Step TakeBand(int band, std::string& why) {
        if (band == 0) {
            target_ = options_.outsideNone ? std::optional<int>(0) : std::nullopt;
            lastBand_ = band;
            return Step::Ok;
        }
        // Read afresh at each band change: a map saved in the window meanwhile counts.
        SwitchMap map;
        MuteDeviceMessages(switchOutage_.IsDown());
        const MapRead read = ReadMap(*port_, map, why);
        MuteDeviceMessages(false);
        if (read != MapRead::Ok) {
            return Step::SwitchFailed;
        }
        lastBand_ = band;
        target_ = map.antenna[band - 1];
        if (*target_ == 0) {
            Fail(*port_, std::string(GetBandName(band)) +
                             ": no antenna in the band map; keeping the antenna");
            target_.reset();
        }
        return Step::Ok;
    }

    Step SelectTarget(std::int64_t hz, int band, std::string& why) {
        if (!target_ || target_ == selected_) {
            return Step::Ok;
        }
        bool transmitting = true;
        if (!rig_.GetPtt(transmitting, why)) {
            // Without knowing, it might be transmitting: hold.
            rigOutage_.Down(why);
            return Step::RigFailed;
        }
        if (transmitting) {
            if (!toldHold_) {
                Say(MHz(hz) + ": transmitting; " + AntennaText(*target_) + " on receive");
                toldHold_ = true;
            }
            return Step::Ok;
        }
        MuteDeviceMessages(switchOutage_.IsDown());
        const Sent sent = SendSelect(*port_, *target_, why);
        MuteDeviceMessages(false);
        if (sent != Sent::Ok) {
            return Step::SwitchFailed;
        }
        selected_ = target_;
        toldHold_ = false;
        Say(MHz(hz) + (band ? " " + std::string(GetBandName(band)) : "") + ": " +
            AntennaText(*target_));
        return Step::Ok;
    }

    const Options& options_;
    RigClient rig_;
    Outage rigOutage_;
    Outage switchOutage_;
    std::optional<std::string> port_;
    int lastBand_ = -1;            // the band the target was worked out for; -1 none yet
    std::optional<int> target_;    // the antenna wanted, none when the antenna is kept
    std::optional<int> selected_;  // what we last selected on the switch
    bool toldHold_ = false;
};

}  // namespace

int RunFollow(const Options& options, std::optional<std::string> port) {
    Follower follower(options, std::move(port));
    while (!g_stop) {
        SleepFor(follower.Poll());
    }
    return kExitOk;
}

}  // namespace ctl
