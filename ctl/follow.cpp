// follow: the antenna follows the band the radio is on, read from rigctld.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "band_edges.h"
#include "client.h"
#include "rig_client.h"

namespace ctl {
namespace {

constexpr int kPollMs = 500;
constexpr int kRetryMs = 3000;

// Exact to the hertz, in kHz: "14074 kHz", "1799.999 kHz".
std::string KHz(std::int64_t hz) {
    std::string text = std::to_string(hz / 1000);
    if (const std::int64_t rest = hz % 1000; rest != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(rest));
        std::string fraction = digits;
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " kHz";
}

std::string AntennaText(int a) {
    return a == 0 ? "no antenna" : "antenna " + std::to_string(a);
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
    const std::string& What() const { return what_; }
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
          port_(std::move(port)),
          portGiven_(port_.has_value()) {}

    // One look at the radio and, when it asks for it, at the switch; the milliseconds to wait
    // before the next.
    int Poll() {
        const auto tick = std::chrono::steady_clock::now();
        std::string why;
        std::int64_t hz = 0;
        if (!rig_.GetFrequency(hz, why)) {
            RigDown(why);
            return kRetryMs;
        }
        // Back after a refusal the connection outlived, or after a new connection.
        rigOutage_.Up(rig_.Connections() != connectionsWhenDown_ ? "connected again"
                                                                 : "the radio answers again");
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
            if (!portGiven_) {
                port_.reset();  // found by the scan: the next try scans again
            }
        } else if (lastBand_ == band) {
            switchOutage_.Up("the switch answers again");
        }
        const int waitMs = step == Step::SwitchFailed ? kRetryMs : kPollMs;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - tick)
                                 .count();
        return static_cast<int>(std::max<long long>(0, waitMs - elapsed));
    }

    // Standard output could not be written: follow ends.
    bool OutputGone() const { return outputGone_; }

  private:
    void Say(const std::string& line) {
        if (!WriteOut(line + "\n")) {
            outputGone_ = true;
        }
    }

    void RigDown(const std::string& why) {
        if (!rigOutage_.IsDown()) {
            connectionsWhenDown_ = rig_.Connections();
        }
        rigOutage_.Down(why);
    }

    bool FindPort(std::string& why) {
        bool busy = false;
        {
            // The scan's ports are mostly no switch: their failures are no news.
            const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
            port_ = FindSwitch(why, busy);
        }
        if (!port_) {
            switchOutage_.Down(why);
            return false;
        }
        switchOutage_.Rename(*port_);
        switchOutage_.Up("found");
        // A switch found anew holds its own map and selection.
        lastBand_ = -1;
        target_.reset();
        selected_.reset();
        return true;
    }

    // The antenna wanted on a band the radio has just moved to.
    Step TakeBand(int band, std::string& why) {
        toldNotSelected_ = false;
        if (band == 0) {
            target_ = options_.outsideNone ? std::optional<int>(0) : std::nullopt;
            lastBand_ = band;
            return Step::Ok;
        }
        // Read afresh at each band change: a map saved in the window meanwhile counts.
        SwitchMap map;
        MapRead read = MapRead::Ok;
        {
            const ScopedDeviceMessagePresenter messages(DeviceMessages(!switchOutage_.IsDown()));
            read = ReadMap(*port_, map, why);
        }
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

    // Whether the radio receives, so that the switch may change; said once where it cannot tell.
    Step MaySwitch(std::int64_t hz, bool& may) {
        may = false;
        std::string why;
        RigClient::Ptt ptt = RigClient::Ptt::Transmit;
        if (!rig_.GetPtt(ptt, why)) {
            if (!rig_.Connected()) {
                RigDown(why);
                return Step::RigFailed;
            }
            // Refused on a good connection (the rig's I/O, a time-out): it might be transmitting.
            if (!toldPttRefused_) {
                Fail(rigOutage_.What(), why + "; the change waits until transmit can be read");
                toldPttRefused_ = true;
            }
            return Step::Ok;
        }
        toldPttRefused_ = false;
        if (ptt == RigClient::Ptt::NotReported) {
            if (!toldNoPtt_) {
                Say(options_.requirePtt ? "the radio does not report transmit: with --require-ptt "
                                          "the antenna stays until it does"
                                        : "the radio does not report transmit: switching on band "
                                          "changes without waiting for receive");
                toldNoPtt_ = true;
            }
            may = !options_.requirePtt;
        } else if (ptt == RigClient::Ptt::Transmit) {
            if (!toldHold_) {
                Say(KHz(hz) + ": transmitting; " + AntennaText(*target_) + " on receive");
                toldHold_ = true;
            }
        } else {
            may = true;
        }
        return Step::Ok;
    }

    Step SelectTarget(std::int64_t hz, int band, std::string& why) {
        if (!target_ || target_ == selected_) {
            return Step::Ok;
        }
        bool may = false;
        if (const Step step = MaySwitch(hz, may); step != Step::Ok || !may || outputGone_) {
            return step;
        }
        Sent sent = Sent::Ok;
        {
            // A switch already said to be gone is not said to fail again at every try.
            const ScopedDeviceMessagePresenter messages(DeviceMessages(!switchOutage_.IsDown()));
            sent = SendSelect(*port_, *target_, why);
        }
        const std::string where = KHz(hz) + (band ? " " + std::string(GetBandName(band)) : "");
        if (sent == Sent::NotSelected) {
            // It answers but did not take it: again at the next poll, said once.
            if (!toldNotSelected_) {
                Fail(*port_, where + ": " + why + "; trying again");
                toldNotSelected_ = true;
            }
            return Step::Ok;
        }
        if (sent != Sent::Ok) {
            return Step::SwitchFailed;
        }
        selected_ = target_;
        toldHold_ = false;
        toldNotSelected_ = false;
        Say(where + ": " + AntennaText(*target_));
        return Step::Ok;
    }

    const Options& options_;
    RigClient rig_;
    Outage rigOutage_;
    Outage switchOutage_;
    std::optional<std::string> port_;
    const bool portGiven_;         // --port or QUORVAN_PORT: kept to, never scanned for
    int connectionsWhenDown_ = 0;  // the rig's connection count when it went down
    int lastBand_ = -1;            // the band the target was worked out for; -1 none yet
    std::optional<int> target_;    // the antenna wanted, none when the antenna is kept
    std::optional<int> selected_;  // what we last selected on the switch
    bool toldHold_ = false;
    bool toldNoPtt_ = false;
    bool toldPttRefused_ = false;
    bool toldNotSelected_ = false;
    bool outputGone_ = false;
};

}  // namespace

int RunFollow(const Options& options, std::optional<std::string> port,
              const AntennaNames& /*names*/) {
    Follower follower(options, std::move(port));
    while (!g_stop) {
        const int waitMs = follower.Poll();
        if (follower.OutputGone()) {
            return kExitOutput;
        }
        SleepFor(waitMs);
    }
    return kExitOk;
}

}  // namespace ctl
