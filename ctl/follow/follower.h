// follow's decisions: the antenna for the band the radio is on, selected once the radio receives.
// What it works on comes in through the interfaces below: the program's real ones are in
// follow.cpp, and a test stands in for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "band_map.h"
#include "client.h"
#include "names.h"

namespace ctl {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 500;
constexpr int kRetryMs = 3000;
// The least time between two band changes acted on: relays wear, and a flood of readings is
// not a flood of frames.
constexpr int kMinSwitchMs = 250;

// The switch as follow uses it.
class SwitchSide {
  public:
    virtual ~SwitchSide() = default;
    // The first port of the scan whose switch answers; none, and why, when none does.
    virtual std::optional<std::string> Find(std::string& why) = 0;
    // The port the calls below go to. While `quiet` (the switch said to be gone already) the
    // device layer's own lines are dropped.
    virtual void Use(const std::string& port, bool quiet) = 0;
    virtual MapRead ReadMap(SwitchMap& map, std::string& why) = 0;
    // The antenna the status shows in force, 0 for none; none when the switch does not answer or
    // is under band control.
    virtual std::optional<int> InForce() = 0;
    // Antenna 1 to 4, 0 for none; Ok only once the status shows it (SendSelect).
    virtual Sent Select(int antenna, std::string& why) = 0;
};

// Where follow's lines go: standard output, and failures on standard error.
class Lines {
  public:
    virtual ~Lines() = default;
    // False when it could not be written: follow ends.
    virtual bool Out(const std::string& line) = 0;
    // "quorvan-ctl: <where>: <text>"; `where` is left out when empty.
    virtual void Err(const std::string& where, const std::string& text) = 0;
};

enum class Tx;

// What serve shows of the radio, and its pause; the console's follow has none.
class FollowWatch {
  public:
    virtual ~FollowWatch() = default;
    // A reading: the frequency and what the radio says of transmitting, asked with each one.
    virtual void RadioUp(std::int64_t hz, Tx tx) = 0;
    virtual void RadioDown(const std::string& why) = 0;
    // False while follow is paused: the readings are still shown, the switch is left alone.
    virtual bool Enabled() = 0;
};

struct FollowIo {
    SwitchSide& switchSide;
    Lines& lines;
    std::function<Clock::time_point()> now;
    FollowWatch* watch = nullptr;
};

// Exact to the hertz, in kHz: "14074 kHz", "1799.999 kHz".
std::string KHz(std::int64_t hz);
// "3 s", or "250 ms" where it is no whole second.
std::string SecondsText(int ms);
int MsBetween(Clock::time_point from, Clock::time_point to);

// One line when something goes away, one when it is back; nothing in between.
class Outage {
  public:
    Outage(std::string what, Lines& lines) : what_(std::move(what)), lines_(lines) {}
    void Down(const std::string& why);
    void Up(const char* text);
    bool IsDown() const { return down_; }
    const std::string& What() const { return what_; }
    void Rename(std::string what) { what_ = std::move(what); }

  private:
    std::string what_;
    Lines& lines_;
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

// The switch's side of follow: a reading's band, the map read at each band change, the select
// when the radio receives; the switch's outages.
class Follower {
  public:
    Follower(const Options& options, std::optional<std::string> port, const AntennaNames& names,
             const FollowIo& io);

    // The radio on hz: the antenna for its band, when that changed or is not in force yet. With
    // --antenna logger, `logger` is the number the logger's packet names (none: the packet has
    // no Antenna field, and the band map counts).
    Step Follow(std::int64_t hz, RadioSource& radio, std::optional<int> logger = std::nullopt);

    // An antenna is wanted that is not in force yet (held while transmitting, or not taken).
    bool Pending() const { return target_.has_value() && target_ != selected_; }
    // When the switch may be changed again.
    Clock::time_point FreeAt() const { return freeAt_; }
    // Standard output could not be written: follow ends.
    bool OutputGone() const { return outputGone_; }

    void Say(const std::string& line);
    // Back from a pause: the next reading is worked out afresh, as if the band had changed.
    void Forget();

  private:
    bool FindPort(std::string& why);
    Step TakeBand(std::int64_t hz, int band, std::string& why);
    Step TakeLogger(std::int64_t hz, int band, int logger);
    // The antenna's words, with the logger's number beside them where it chose it.
    std::string Chosen(int antenna) const;
    Step TakeInForce(std::int64_t hz, int band);
    Step MaySwitch(std::int64_t hz, RadioSource& radio, bool& may);
    Step SelectTarget(std::int64_t hz, int band, RadioSource& radio, std::string& why);

    const Options& options_;
    const AntennaNames& names_;
    FollowIo io_;
    Outage switchOutage_;
    std::optional<std::string> port_;
    const bool portGiven_;         // --port or QUORVAN_PORT: kept to, never scanned for
    int lastBand_ = -1;            // the band the target was worked out for; -1 none yet
    int lastLogger_ = -1;          // the logger's antenna it was worked out for; -1 the map's
    std::optional<int> target_;    // the antenna wanted, none when the antenna is kept
    std::optional<int> selected_;  // what the switch showed or took last
    Clock::time_point freeAt_;     // the switch may be changed again from then on
    bool toldHold_ = false;
    bool toldNoPtt_ = false;
    bool toldNotSelected_ = false;
    bool toldNoAntennaField_ = false;
    bool outputGone_ = false;
};

}  // namespace ctl
