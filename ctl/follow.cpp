// follow: the antenna follows the band the radio is on, read from rigctld.
#include <cstdio>
#include <set>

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

}  // namespace

int RunFollow(const Options& options, std::optional<std::string> port) {
    RigClient rig(options.rigHost, options.rigPort);
    Outage rigOutage("rigctld " + rig.Address());
    Outage switchOutage(port.value_or("switch"));

    int lastBand = -1;            // the band the target was worked out for; -1 none yet
    std::optional<int> target;    // the antenna wanted, none when the antenna is kept
    std::optional<int> selected;  // what we last selected on the switch
    bool toldHold = false;

    while (!g_stop) {
        const auto tick = std::chrono::steady_clock::now();
        int waitMs = kPollMs;
        std::int64_t hz = 0;
        std::string why;
        if (!rig.GetFrequency(hz, why)) {
            rigOutage.Down(why);
            SleepFor(kRetryMs);
            continue;
        }
        rigOutage.Up("connected again");

        if (!port) {
            bool busy = false;
            MuteDeviceMessages(true);
            port = FindSwitch(why, busy);
            MuteDeviceMessages(false);
            if (!port) {
                switchOutage.Down(why);
                SleepFor(kRetryMs);
                continue;
            }
            switchOutage.Rename(*port);
            switchOutage.Up("found");
        }
        SetMessagePort(*port);

        const int band = BandCodeForFrequency(hz);
        bool switchFailed = false;
        if (band != lastBand) {
            if (band == 0) {
                target = options.outsideNone ? std::optional<int>(0) : std::nullopt;
                lastBand = band;
            } else {
                // Read afresh at each band change: a map saved in the window meanwhile counts.
                SwitchMap map;
                MuteDeviceMessages(switchOutage.IsDown());
                const MapRead read = ReadMap(*port, map, why);
                MuteDeviceMessages(false);
                if (read == MapRead::Ok) {
                    lastBand = band;
                    target = map.antenna[band - 1];
                    if (*target == 0) {
                        Fail(*port, std::string(GetBandName(band)) +
                                        ": no antenna in the band map; keeping the antenna");
                        target.reset();
                    }
                } else {
                    switchFailed = true;
                }
            }
        }

        if (!switchFailed && target && target != selected) {
            bool transmitting = true;
            if (!rig.GetPtt(transmitting, why)) {
                // Without knowing, it might be transmitting: hold.
                rigOutage.Down(why);
                SleepFor(kRetryMs);
                continue;
            }
            if (transmitting) {
                if (!toldHold) {
                    Say(MHz(hz) + ": transmitting; " + AntennaText(*target) + " on receive");
                    toldHold = true;
                }
            } else {
                MuteDeviceMessages(switchOutage.IsDown());
                const Sent sent = SendSelect(*port, *target, why);
                MuteDeviceMessages(false);
                if (sent == Sent::Ok) {
                    selected = target;
                    toldHold = false;
                    Say(MHz(hz) + (band ? " " + std::string(GetBandName(band)) : "") + ": " +
                        AntennaText(*target));
                } else {
                    switchFailed = true;
                }
            }
        }

        if (switchFailed) {
            switchOutage.Down(why);
            waitMs = kRetryMs;
        } else if (lastBand == band) {
            switchOutage.Up("the switch answers again");
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - tick)
                                 .count();
        SleepFor(static_cast<int>(std::max<long long>(0, waitMs - elapsed)));
    }
    return kExitOk;
}

}  // namespace ctl
