// follow: the antenna follows the band the radio is on, read from rigctld (polled) or from the
// logging program's RadioInfo packets (as they come). What is done with a reading is shared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "band_edges.h"
#include "client.h"
#include "radio_info.h"
#include "rig_client.h"
#include "udp_listener.h"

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

// "antenna 3 (20m Yagi)" where the antenna has a name.
std::string AntennaText(int a, const AntennaNames& names) {
    if (a == 0) {
        return "no antenna";
    }
    const std::string& name = names.Of(a);
    return "antenna " + std::to_string(a) + (name.empty() ? "" : " (" + name + ")");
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

// How a step went: a failed step ends it and the next try waits the retry time.
enum class Step { Ok, SwitchFailed, RigFailed };

// What the radio says of transmitting, asked only when a change is due.
enum class Tx {
    Receive,
    Transmit,
    NotReported,  // the radio cannot tell
    Unknown,      // it could not be read this time (already said)
    Lost,         // the radio's side went away (already said)
};

class RadioSource {
  public:
    virtual ~RadioSource() = default;
    virtual Tx Transmitting() = 0;
};

// The switch's side of follow: a reading's band, the map read at each band change, the select
// when the radio receives; the switch's outages.
class Follower {
  public:
    Follower(const Options& options, std::optional<std::string> port, const AntennaNames& names)
        : options_(options),
          names_(names),
          switchOutage_(port.value_or("switch")),
          port_(std::move(port)),
          portGiven_(port_.has_value()) {}

    // The radio on hz: the antenna for its band, when that changed or is not in force yet.
    Step Follow(std::int64_t hz, RadioSource& radio) {
        std::string why;
        if (!port_ && !FindPort(why)) {
            return Step::SwitchFailed;
        }
        SetMessagePort(*port_);
        const int band = BandCodeForFrequency(hz);
        Step step = band != lastBand_ ? TakeBand(band, why) : Step::Ok;
        if (step == Step::Ok) {
            step = SelectTarget(hz, band, radio, why);
        }
        if (step == Step::SwitchFailed) {
            switchOutage_.Down(why);
            if (!portGiven_) {
                port_.reset();  // found by the scan: the next try scans again
            }
        } else if (step == Step::Ok && lastBand_ == band) {
            switchOutage_.Up("the switch answers again");
        }
        return step;
    }

    // An antenna is wanted that is not in force yet (held while transmitting, or not taken).
    bool Pending() const { return target_.has_value() && target_ != selected_; }
    // Standard output could not be written: follow ends.
    bool OutputGone() const { return outputGone_; }

    void Say(const std::string& line) {
        if (!WriteOut(line + "\n")) {
            outputGone_ = true;
        }
    }

  private:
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
    Step MaySwitch(std::int64_t hz, RadioSource& radio, bool& may) {
        may = false;
        switch (radio.Transmitting()) {
            case Tx::Lost:
                return Step::RigFailed;
            case Tx::Unknown:
                break;
            case Tx::NotReported:
                if (!toldNoPtt_) {
                    Say(options_.requirePtt
                            ? "the radio does not report transmit: with --require-ptt the antenna "
                              "stays until it does"
                            : "the radio does not report transmit: switching on band changes "
                              "without waiting for receive");
                    toldNoPtt_ = true;
                }
                may = !options_.requirePtt;
                break;
            case Tx::Transmit:
                if (!toldHold_) {
                    Say(KHz(hz) + ": transmitting; " + AntennaText(*target_, names_) +
                        " on receive");
                    toldHold_ = true;
                }
                break;
            case Tx::Receive:
                may = true;
                break;
        }
        return Step::Ok;
    }

    Step SelectTarget(std::int64_t hz, int band, RadioSource& radio, std::string& why) {
        if (!target_ || target_ == selected_) {
            return Step::Ok;
        }
        bool may = false;
        if (const Step step = MaySwitch(hz, radio, may); step != Step::Ok || !may || outputGone_) {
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
            // It answers but did not take it: again at the next try, said once.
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
        Say(where + ": " + AntennaText(*target_, names_));
        return Step::Ok;
    }

    const Options& options_;
    const AntennaNames& names_;
    Outage switchOutage_;
    std::optional<std::string> port_;
    const bool portGiven_;         // --port or QUORVAN_PORT: kept to, never scanned for
    int lastBand_ = -1;            // the band the target was worked out for; -1 none yet
    std::optional<int> target_;    // the antenna wanted, none when the antenna is kept
    std::optional<int> selected_;  // what we last selected on the switch
    bool toldHold_ = false;
    bool toldNoPtt_ = false;
    bool toldNotSelected_ = false;
    bool outputGone_ = false;
};

int MsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

// follow --rig: rigctld asked every 500 ms.
class RigFollow : public RadioSource {
  public:
    RigFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names)
        : follower_(options, std::move(port), names),
          rig_(options.rigHost, options.rigPort),
          rigOutage_("rigctld " + rig_.Address()) {}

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
        const Step step = follower_.Follow(hz, *this);
        if (step != Step::Ok) {
            return kRetryMs;
        }
        return std::max(0, kPollMs - MsSince(tick));
    }

    bool OutputGone() const { return follower_.OutputGone(); }

    Tx Transmitting() override {
        std::string why;
        RigClient::Ptt ptt = RigClient::Ptt::Transmit;
        if (!rig_.GetPtt(ptt, why)) {
            if (!rig_.Connected()) {
                RigDown(why);
                return Tx::Lost;
            }
            // Refused on a good connection (the rig's I/O, a time-out): it might be transmitting.
            if (!toldPttRefused_) {
                Fail(rigOutage_.What(), why + "; the change waits until transmit can be read");
                toldPttRefused_ = true;
            }
            return Tx::Unknown;
        }
        toldPttRefused_ = false;
        return ptt == RigClient::Ptt::NotReported ? Tx::NotReported
               : ptt == RigClient::Ptt::Transmit  ? Tx::Transmit
                                                  : Tx::Receive;
    }

  private:
    void RigDown(const std::string& why) {
        if (!rigOutage_.IsDown()) {
            connectionsWhenDown_ = rig_.Connections();
        }
        rigOutage_.Down(why);
    }

    Follower follower_;
    RigClient rig_;
    Outage rigOutage_;
    int connectionsWhenDown_ = 0;  // the rig's connection count when it went down
    bool toldPttRefused_ = false;
};

int FollowRig(const Options& options, std::optional<std::string> port, const AntennaNames& names) {
    RigFollow follow(options, std::move(port), names);
    while (!g_stop) {
        const int waitMs = follow.Poll();
        if (follow.OutputGone()) {
            return kExitOutput;
        }
        SleepFor(waitMs);
    }
    return kExitOk;
}

// The seconds without packets after which that is said; QUORVAN_TEST_SILENCE_MS shortens it
// for the tests.
int SilenceMs() {
    const char* given = std::getenv("QUORVAN_TEST_SILENCE_MS");
    const int ms = given != nullptr ? std::atoi(given) : 0;
    return ms > 0 ? ms : 30'000;
}

std::string SecondsText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// follow --n1mm: the logging program's RadioInfo packets, acted on as they come.
class PacketFollow : public RadioSource {
  public:
    PacketFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names)
        : options_(options), follower_(options, std::move(port), names), silenceMs_(SilenceMs()) {}

    bool Open(std::string& error) {
        return listener_.Open(options_.listenAddress, *options_.n1mmPort, error);
    }

    // Until stopped: the exit code.
    int Run() {
        using Clock = std::chrono::steady_clock;
        lastPacket_ = Clock::now();
        while (!g_stop && !follower_.OutputGone()) {
            int waitMs = kWakeMs;
            if (retryAt_) {
                waitMs = std::min<int>(waitMs, std::max(0, -MsSince(*retryAt_)));
            }
            std::string data;
            std::string from;
            std::string why;
            switch (listener_.Receive(waitMs, data, from, why)) {
                case UdpListener::Got::Datagram:
                    Take(data, from);
                    break;
                case UdpListener::Got::Nothing:
                    SleepFor(1);  // notices the output's end
                    break;
                case UdpListener::Got::Failed:
                    if (!toldReceiveFailed_) {
                        Fail(listener_.Where(), why + "; trying again every 3 s");
                        toldReceiveFailed_ = true;
                    }
                    SleepFor(kRetryMs);
                    break;
            }
            if (!silent_ && MsSince(lastPacket_) >= silenceMs_) {
                Fail(listener_.Where(),
                     "no packets for " + SecondsText(silenceMs_) + "; the antenna stays as it is");
                silent_ = true;
            }
            if (retryAt_ && Clock::now() >= *retryAt_) {
                FollowReading();
            }
        }
        return follower_.OutputGone() ? kExitOutput : kExitOk;
    }

    Tx Transmitting() override {
        return reading_ && reading_->transmitting ? Tx::Transmit : Tx::Receive;
    }

  private:
    static constexpr int kWakeMs = 250;  // how soon a stop or the silence is noticed

    void Take(const std::string& data, const std::string& from) {
        lastPacket_ = std::chrono::steady_clock::now();
        toldReceiveFailed_ = false;
        if (silent_) {
            Fail(listener_.Where(), "packets again");
            silent_ = false;
        }
        const ParsedPacket packet = ParseRadioInfo(data);
        if (!packet.info) {
            const auto kind = static_cast<std::size_t>(packet.fault);
            const bool news =
                packet.fault != PacketFault::Other && packet.fault != PacketFault::NoFrequency;
            if (news && !toldFault_[kind]) {
                Fail(listener_.Where(),
                     packet.why + " from " + from + ": ignored, as are the like from now on");
                toldFault_[kind] = true;
            }
            return;
        }
        const RadioInfo& info = *packet.info;
        radios_[info.radioNr] = info;
        active_ = info.activeRadioNr;
        // A switch that failed is tried again at its time, not at every packet.
        if (!retryAt_ || !switchFailed_) {
            FollowReading();
        }
    }

    // The followed radio's latest reading, when there is one.
    void FollowReading() {
        retryAt_.reset();
        const auto found = radios_.find(options_.radio != 0 ? options_.radio : active_);
        if (found == radios_.end()) {
            return;
        }
        reading_ = found->second;
        const Step step = follower_.Follow(reading_->txHz, *this);
        switchFailed_ = step != Step::Ok;
        if (switchFailed_ || follower_.Pending()) {
            retryAt_ = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(switchFailed_ ? kRetryMs : kPollMs);
        }
    }

    const Options& options_;
    Follower follower_;
    UdpListener listener_;
    const int silenceMs_;
    std::map<int, RadioInfo> radios_;  // each radio's latest packet
    int active_ = 0;
    std::optional<RadioInfo> reading_;  // the one followed
    std::optional<std::chrono::steady_clock::time_point> retryAt_;
    bool switchFailed_ = false;
    std::chrono::steady_clock::time_point lastPacket_;
    bool silent_ = false;
    bool toldReceiveFailed_ = false;
    bool toldFault_[static_cast<int>(PacketFault::BadFields) + 1] = {};  // said once each
};

int FollowPackets(const Options& options, std::optional<std::string> port,
                  const AntennaNames& names) {
    PacketFollow follow(options, std::move(port), names);
    std::string error;
    if (!follow.Open(error)) {
        Fail("", error);
        return kExitUsage;
    }
    return follow.Run();
}

}  // namespace

int RunFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names) {
    return options.n1mmPort ? FollowPackets(options, std::move(port), names)
                            : FollowRig(options, std::move(port), names);
}

}  // namespace ctl
