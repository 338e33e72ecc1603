#include "follower.h"

#include <cstdio>

#include "band_edges.h"

namespace ctl {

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

std::string SecondsText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int MsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void Outage::Down(const std::string& why) {
    if (!down_) {
        lines_.Err(what_, why + "; trying again every " + SecondsText(kRetryMs));
        down_ = true;
    }
}

void Outage::Up(const char* text) {
    if (down_) {
        lines_.Err(what_, text);
        down_ = false;
    }
}

namespace {

// "antenna 3 (20m Yagi)" where the antenna has a name; "antenna 3 (20m Yagi; logger's antenna
// 5)" where the logger chose it.
std::string AntennaText(int a, const AntennaNames& names, const std::string& beside = "") {
    const std::string name = a == 0 ? "" : names.Of(a);
    const std::string said = name.empty() || beside.empty() ? name + beside : name + "; " + beside;
    return (a == 0 ? std::string("no antenna") : "antenna " + std::to_string(a)) +
           (said.empty() ? "" : " (" + said + ")");
}

std::string Where(std::int64_t hz, int band) {
    std::string where = KHz(hz);
    if (band != 0) {
        where += ' ';
        where += GetBandName(band);
    }
    return where;
}

}  // namespace

Follower::Follower(const Options& options, std::optional<std::string> port,
                   const AntennaNames& names, const FollowIo& io)
    : options_(options),
      names_(names),
      io_(io),
      switchOutage_(port.value_or("switch"), io.lines),
      port_(std::move(port)),
      portGiven_(port_.has_value()) {}

Step Follower::Follow(std::int64_t hz, RadioSource& radio, std::optional<int> logger) {
    const int band = BandCodeForFrequency(hz);
    // -1: the band map's
    const int code = options_.antennaFromLogger ? logger.value_or(-1) : -1;
    const bool change = band != lastBand_ || code != lastLogger_;
    if ((change || Pending()) && io_.now() < freeAt_) {
        return Step::TooSoon;
    }
    const bool pending = Pending();
    std::string why;
    if (!port_ && !FindPort(why)) {
        return Step::SwitchFailed;
    }
    // A switch already said to be gone is not said to fail again at every try.
    io_.switchSide.Use(*port_, switchOutage_.IsDown());
    Step step = Step::Ok;
    if (change && code >= 0) {
        step = TakeLogger(hz, band, code);
    } else if (change) {
        step = TakeBand(hz, band, why);
    }
    if (step == Step::Ok) {
        step = SelectTarget(hz, band, radio, why);
    }
    if (change || (pending && !Pending())) {
        freeAt_ = io_.now() + std::chrono::milliseconds(kMinSwitchMs);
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

void Follower::Say(const std::string& line) {
    if (!io_.lines.Out(line)) {
        outputGone_ = true;
    }
}

void Follower::Forget() {
    lastBand_ = -1;
    lastLogger_ = -1;
    target_.reset();
    selected_.reset();
}

bool Follower::FindPort(std::string& why) {
    port_ = io_.switchSide.Find(why);
    if (!port_) {
        switchOutage_.Down(why);
        return false;
    }
    switchOutage_.Rename(*port_);
    switchOutage_.Up("found");
    // A switch found anew holds its own map and selection.
    Forget();
    return true;
}

// The antenna wanted on a band the radio has just moved to, and the one in force there.
Step Follower::TakeBand(std::int64_t hz, int band, std::string& why) {
    // Each band change gets its line, also one more while the radio still transmits.
    toldHold_ = false;
    toldNotSelected_ = false;
    lastLogger_ = -1;
    if (options_.antennaFromLogger && !toldNoAntennaField_) {
        Say("the logger's packets carry no Antenna field: following the band map");
        toldNoAntennaField_ = true;
    }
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
    if (io_.switchSide.ReadMap(map, why) != MapRead::Ok) {
        return Step::SwitchFailed;
    }
    lastBand_ = band;
    target_ = map.antenna[band - 1];
    if (*target_ == 0) {
        io_.lines.Err(*port_,
                      Where(hz, band) + ": no antenna in the band map; keeping the antenna");
        target_.reset();
        return Step::Ok;
    }
    return TakeInForce(hz, band);
}

// The antenna the logger chose, whatever the band; a number with no antenna follows --outside.
Step Follower::TakeLogger(std::int64_t hz, int band, int logger) {
    toldHold_ = false;
    toldNotSelected_ = false;
    // Said again should the field go missing after it was seen.
    toldNoAntennaField_ = false;
    lastBand_ = band;
    lastLogger_ = logger;
    const auto found = options_.loggerAntennas.find(logger);
    if (found == options_.loggerAntennas.end() && !options_.outsideNone) {
        target_.reset();
        Say(Where(hz, band) + ": the logger's antenna " + std::to_string(logger) +
            " has no antenna of the switch; the antenna stays (--outside keep)");
        return Step::Ok;
    }
    target_ = found != options_.loggerAntennas.end() ? found->second : 0;
    return TakeInForce(hz, band);
}

std::string Follower::Chosen(int antenna) const {
    return AntennaText(antenna, names_,
                       lastLogger_ >= 0 ? "logger's antenna " + std::to_string(lastLogger_) : "");
}

// What the switch shows, not what follow last chose: a select by hand meanwhile counts.
Step Follower::TakeInForce(std::int64_t hz, int band) {
    selected_ = io_.switchSide.InForce();
    if (selected_ == target_) {
        Say(Where(hz, band) + ": " + Chosen(*target_) + " already");
    }
    return Step::Ok;
}

// Whether the radio receives, so that the switch may change; said once where it cannot tell.
Step Follower::MaySwitch(std::int64_t hz, RadioSource& radio, bool& may) {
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
                Say(KHz(hz) + ": transmitting; " + AntennaText(*target_, names_) + " on receive");
                toldHold_ = true;
            }
            break;
        case Tx::Receive:
            may = true;
            break;
    }
    return Step::Ok;
}

Step Follower::SelectTarget(std::int64_t hz, int band, RadioSource& radio, std::string& why) {
    if (!target_ || target_ == selected_) {
        return Step::Ok;
    }
    bool may = false;
    if (const Step step = MaySwitch(hz, radio, may); step != Step::Ok || !may || outputGone_) {
        return step;
    }
    const Sent sent = io_.switchSide.Select(*target_, why);
    const std::string where = Where(hz, band);
    if (sent == Sent::NotSelected) {
        // It answers but did not take it: again at the next try, said once.
        if (!toldNotSelected_) {
            io_.lines.Err(*port_, where + ": " + why + "; trying again");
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
    Say(where + ": " + Chosen(*target_));
    return Step::Ok;
}

}  // namespace ctl
