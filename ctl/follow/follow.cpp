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
#include "senders.h"
#include "status.h"
#include "udp_listener.h"

namespace ctl {
namespace {

constexpr int kPollMs = 500;
constexpr int kRetryMs = 3000;
// The least time between two band changes acted on: relays wear, and a flood of readings is
// not a flood of frames.
constexpr int kMinSwitchMs = 250;

using Clock = std::chrono::steady_clock;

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

// How a step went: a failed step ends it and the next try waits the retry time; TooSoon: the
// switch was changed less than kMinSwitchMs ago, the reading waits until FreeAt().
enum class Step { Ok, SwitchFailed, RigFailed, TooSoon };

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

// The antenna the switch's status shows in force (0 for none); none when it does not answer or
// is under band control. Asked at each band change: someone may have switched by hand.
std::optional<int> AntennaInForce(const std::string& portName) {
    CComPort port{CString(portName.c_str())};
    std::string why;
    if (!OpenPort(port, why)) {
        return std::nullopt;
    }
    const SwitchStatus status = DecodeStatus(port.QueryStatus());
    port.Close();
    if (!status.answered || !status.mode || *status.mode > kModeDisconnectAll) {
        return std::nullopt;
    }
    return *status.mode == kModeDisconnectAll ? 0 : *status.mode + 1;
}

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
        const int band = BandCodeForFrequency(hz);
        const bool change = band != lastBand_;
        if ((change || Pending()) && Clock::now() < freeAt_) {
            return Step::TooSoon;
        }
        const bool pending = Pending();
        std::string why;
        if (!port_ && !FindPort(why)) {
            return Step::SwitchFailed;
        }
        SetMessagePort(*port_);
        Step step = change ? TakeBand(hz, band, why) : Step::Ok;
        if (step == Step::Ok) {
            step = SelectTarget(hz, band, radio, why);
        }
        if (change || (pending && !Pending())) {
            freeAt_ = Clock::now() + std::chrono::milliseconds(kMinSwitchMs);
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
    // When the switch may be changed again.
    Clock::time_point FreeAt() const { return freeAt_; }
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

    static std::string Where(std::int64_t hz, int band) {
        return KHz(hz) + (band ? " " + std::string(GetBandName(band)) : "");
    }

    // The antenna wanted on a band the radio has just moved to, and the one in force there.
    Step TakeBand(std::int64_t hz, int band, std::string& why) {
        toldNotSelected_ = false;
        if (band == 0 && !options_.outsideNone) {
            target_.reset();
            lastBand_ = band;
            Say(KHz(hz) + ": outside the bands; the antenna stays (--outside keep)");
            return Step::Ok;
        }
        if (band == 0) {
            target_ = 0;
            lastBand_ = band;
            return TakeInForce(hz, band);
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
            Fail(*port_, Where(hz, band) + ": no antenna in the band map; keeping the antenna");
            target_.reset();
            return Step::Ok;
        }
        return TakeInForce(hz, band);
    }

    // What the switch shows, not what follow last chose: a select by hand meanwhile counts.
    Step TakeInForce(std::int64_t hz, int band) {
        {
            const ScopedDeviceMessagePresenter messages(DeviceMessages(!switchOutage_.IsDown()));
            selected_ = AntennaInForce(*port_);
        }
        if (selected_ == target_) {
            Say(Where(hz, band) + ": " + AntennaText(*target_, names_) + " already");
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
        const std::string where = Where(hz, band);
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
    Clock::time_point freeAt_;     // the switch may be changed again from then on
    bool toldHold_ = false;
    bool toldNoPtt_ = false;
    bool toldNotSelected_ = false;
    bool outputGone_ = false;
};

int MsSince(Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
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
        const auto tick = Clock::now();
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
        if (step != Step::Ok && step != Step::TooSoon) {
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

// The milliseconds of a test setting (QUORVAN_TEST_SILENCE_MS ...), or `otherwise`.
int TestMs(const char* name, int otherwise) {
    const char* given = std::getenv(name);
    const int ms = given != nullptr ? std::atoi(given) : 0;
    return ms > 0 ? ms : otherwise;
}

std::string SecondsText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// follow --n1mm: the logging program's RadioInfo packets, the newest acted on, from the senders
// believed only.
class PacketFollow : public RadioSource {
  public:
    PacketFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names)
        : options_(options),
          follower_(options, std::move(port), names),
          senders_(options.from),
          silenceMs_(TestMs("QUORVAN_TEST_SILENCE_MS", 30'000)),
          quietMs_(TestMs("QUORVAN_TEST_QUIET_MS", 60'000)),
          faultsTold_(std::chrono::milliseconds(quietMs_), kMostFaultsTold) {}

    bool Open(std::string& error) {
        return listener_.Open(options_.listenAddress, *options_.n1mmPort, error);
    }

    // Until stopped: the exit code.
    int Run() {
        lastPacket_ = Clock::now();
        while (!g_stop && !follower_.OutputGone()) {
            int waitMs = kWakeMs;
            if (retryAt_) {
                waitMs = std::min<int>(waitMs, std::max(1, -MsSince(*retryAt_)));
            }
            UdpListener::Datagram datagram;
            std::string why;
            switch (listener_.Receive(waitMs, datagram, why)) {
                case UdpListener::Got::Datagram:
                    Take(datagram);
                    Drain();
                    break;
                case UdpListener::Got::Nothing:
                    SleepFor(1);  // notices the output's end
                    break;
                case UdpListener::Got::Failed:
                    ReceiveFailed(why);
                    break;
            }
            if (!silent_ && MsSince(lastPacket_) >= silenceMs_) {
                Fail(listener_.Where(),
                     "no packets for " + SecondsText(silenceMs_) + "; the antenna stays as it is");
                silent_ = true;
            }
            Act();
        }
        return follower_.OutputGone() ? kExitOutput : kExitOk;
    }

    Tx Transmitting() override {
        return reading_ && reading_->transmitting ? Tx::Transmit : Tx::Receive;
    }

  private:
    static constexpr int kWakeMs = 250;  // how soon a stop or the silence is noticed
    // Taken at once before acting: a backlog is never worked through one by one.
    static constexpr int kMostDrained = 1024;
    static constexpr std::size_t kMostFaultsTold = 256;
    using Radio = std::pair<std::string, int>;  // a sender's radio number

    void Drain() {
        UdpListener::Datagram datagram;
        std::string why;
        for (int n = 0; n < kMostDrained; ++n) {
            if (listener_.Receive(0, datagram, why) != UdpListener::Got::Datagram) {
                break;
            }
            Take(datagram);
        }
    }

    void ReceiveFailed(const std::string& why) {
        if (!toldReceiveFailed_) {
            Fail(listener_.Where(), why + "; trying again every 3 s");
            toldReceiveFailed_ = true;
        }
        SleepFor(kRetryMs);
    }

    // The newest reading, once the switch may be changed; a switch that failed is tried again
    // at its time, not at every packet.
    void Act() {
        if ((fresh_ && !(retryAt_ && mustWait_)) || (retryAt_ && Clock::now() >= *retryAt_)) {
            FollowReading();
        }
    }

    void Take(const UdpListener::Datagram& datagram) {
        toldReceiveFailed_ = false;
        const std::string& host = datagram.host;
        if (!senders_.Believed(host) && !senders_.Open()) {
            Ignored(host);
            return;
        }
        // Another's packets do not hide that the logger fell silent.
        lastPacket_ = Clock::now();
        if (silent_) {
            Fail(listener_.Where(), "packets again");
            silent_ = false;
        }
        const ParsedPacket packet = ParseRadioInfo(datagram.bytes);
        if (!packet.info) {
            Faulty(packet, datagram);
            return;
        }
        if (senders_.Open()) {
            senders_.Believe(host);
            Fail(listener_.Where(), "following the packets of " + host +
                                        ", the first sender heard; others' are ignored (--from "
                                        "names the senders to believe)");
        }
        const RadioInfo& info = *packet.info;
        radios_[{host, info.radioNr}] = info;
        active_[host] = info.activeRadioNr;
        // A radio on the air is followed to its receive by its own sender's word only.
        const RadioInfo* followed = Latest(followed_);
        if (host != followed_ && !(followed != nullptr && followed->transmitting)) {
            followed_ = host;
        }
        fresh_ = true;
    }

    void Ignored(const std::string& host) {
        if (senders_.TellIgnored(host)) {
            Fail(listener_.Where(),
                 "packets from " + host + " ignored: " +
                     (senders_.Named() ? std::string("not a --from address")
                                       : "only " + senders_.First() + "'s are believed"));
        }
    }

    // Said once a kind for each sender, and again after the quiet time.
    void Faulty(const ParsedPacket& packet, const UdpListener::Datagram& datagram) {
        if (packet.fault == PacketFault::Other || packet.fault == PacketFault::NoFrequency) {
            return;
        }
        const std::string kind =
            datagram.host + " " + std::to_string(static_cast<int>(packet.fault));
        if (faultsTold_.Now(kind, Clock::now())) {
            Fail(listener_.Where(), packet.why + " from " + datagram.from +
                                        ": ignored, as are the like from it for " +
                                        SecondsText(quietMs_));
        }
    }

    // The latest reading of the radio followed among the sender's, if any.
    const RadioInfo* Latest(const std::string& sender) const {
        const auto active = active_.find(sender);
        const int nr = options_.radio != 0       ? options_.radio
                       : active != active_.end() ? active->second
                                                 : 0;
        const auto found = radios_.find({sender, nr});
        return found != radios_.end() ? &found->second : nullptr;
    }

    // The followed radio's latest reading, when there is one.
    void FollowReading() {
        retryAt_.reset();
        fresh_ = false;
        const RadioInfo* latest = Latest(followed_);
        if (latest == nullptr) {
            return;
        }
        reading_ = *latest;
        const Step step = follower_.Follow(reading_->txHz, *this);
        mustWait_ = step != Step::Ok;
        if (step == Step::TooSoon) {
            retryAt_ = follower_.FreeAt();
        } else if (mustWait_ || follower_.Pending()) {
            retryAt_ = Clock::now() + std::chrono::milliseconds(mustWait_ ? kRetryMs : kPollMs);
        }
    }

    const Options& options_;
    Follower follower_;
    UdpListener listener_;
    Senders senders_;
    const int silenceMs_;
    const int quietMs_;
    Once faultsTold_;
    // Each radio's latest packet: at most kMaxRadioNr for each sender believed.
    std::map<Radio, RadioInfo> radios_;
    std::map<std::string, int> active_;  // each sender's active radio
    std::string followed_;               // the sender whose radio is followed
    std::optional<RadioInfo> reading_;   // the one followed
    bool fresh_ = false;                 // a reading not acted on yet
    std::optional<Clock::time_point> retryAt_;
    bool mustWait_ = false;  // retryAt_ is a failed switch's or the least time between changes
    Clock::time_point lastPacket_;
    bool silent_ = false;
    bool toldReceiveFailed_ = false;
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
