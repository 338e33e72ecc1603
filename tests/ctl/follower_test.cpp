// follow --rig's decisions, reading by reading, against a stand-in rig and switch: what goes to
// the switch and which lines are said. The time is the test's: each poll comes after the wait
// the one before asked for, as in the program's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rig_follow.h"

namespace ctl {
namespace {

// Both markers are negative, so they cannot be mistaken for a frequency in a table of readings.
constexpr std::int64_t kSilent = -1;   // rigctld does not answer: the connection is dropped
constexpr std::int64_t kRefused = -2;  // rigctld refuses the request: the connection stays

// A reading written as {hz} alone is taken in receive, so only the cases about transmit name the
// second member.
struct Reading {
    std::int64_t hz;
    Rig::Ptt ptt = Rig::Ptt::Receive;
};

// rigctld's answers, one reading a poll.
class FakeRig : public Rig {
  public:
    explicit FakeRig(std::vector<Reading> readings) : readings_(std::move(readings)) {}

    // Each call moves on to the next reading, so a poll must ask for the frequency once, and
    // before GetPtt, which answers from the same reading. A call beyond the last reading makes
    // at() throw std::out_of_range instead of repeating the last one.
    bool GetFrequency(std::int64_t& hz, std::string& error) override {
        current_ = readings_.at(next_++);
        if (current_.hz == kSilent) {
            connected_ = false;
            error = "no answer from rigctld";
            return false;
        }
        if (current_.hz == kRefused) {
            error = "rigctld refused the request (RPRT -5)";
            return false;
        }
        // The first good reading after kSilent counts as a new connection: 14'074'000, kSilent,
        // 7'074'000 takes connections_ from 1 to 2. After kRefused connected_ is still true and
        // the count stays at 1. The expected lines tell the two apart: "connected again" for the
        // first, "the radio answers again" for the second.
        if (!connected_) {
            connected_ = true;
            ++connections_;
        }
        hz = current_.hz;
        return true;
    }
    bool GetPtt(Ptt& ptt, std::string&) override {
        ptt = current_.ptt;
        // True for NotReported as well: a radio that cannot tell transmit is a value in ptt, not a
        // failed request.
        return true;
    }
    bool Connected() const override { return connected_; }
    int Connections() const override { return connections_; }
    std::string Address() const override { return "127.0.0.1:4532"; }
    std::size_t Count() const { return readings_.size(); }

  private:
    std::vector<Reading> readings_;
    std::size_t next_ = 0;
    Reading current_{0};
    // Starting connected, with one connection counted, keeps a good first reading from counting as
    // a reconnection.
    bool connected_ = true;
    int connections_ = 1;
};

// 160M 80M: 1, 60M 40M: 2, 30M 20M: 3, above: 4, as the program tests' station.
constexpr std::array<int, 10> kStationMap = {1, 1, 2, 2, 3, 3, 4, 4, 4, 4};

struct SwitchState {
    // Indexed by band, lowest first: 160M, 80M, 60M, 40M, 30M, 20M, 17M, 15M, 12M, 10M. 0 means no
    // antenna, so a 0 at index 6 leaves 17M without one.
    std::array<int, 10> map = kStationMap;
    // The default is the antenna of 30M and 20M in kStationMap, so a case that starts on 14074 kHz
    // finds it "already" in force and expects no select.
    std::optional<int> inForce = 3;    // the antenna its status shows, 0 none; none: band control
    int refusals = 0;                  // selects answered without being taken, before one is
    // Map reads, status reads and selects share one count. {2} hits the select that follows "map"
    // and "status"; {0, 1} fails the first two map reads, and the third gets through.
    std::vector<int> unanswered = {};  // the requests, counted from 0, that get no answer
};

// The switch: what was asked of it, in order ("map", "status", "select 2"), each marked
// "(quiet)" that was asked with the device layer's lines dropped.
class FakeSwitch : public SwitchSide {
  public:
    explicit FakeSwitch(SwitchState state) : state_(state) {}

    // An empty result with a reason in why is how a search without a find is reported.
    std::optional<std::string> Find(std::string& why) override {
        why = "no switch found";
        return std::nullopt;  // the port is given
    }
    // A port other than Com3 fails the test but does not stop it. The quiet flag holds for the
    // requests that follow, until the next Use.
    void Use(const std::string& port, bool quiet) override {
        EXPECT_EQ(port, "Com3");
        quiet_ = quiet;
    }
    // The map is filled only on Ok and why only on failure, so a caller has to look at the result
    // before using either.
    MapRead ReadMap(SwitchMap& map, std::string& why) override {
        if (!Answers("map")) {
            why = "no whole answer from the switch to the band map read";
            return MapRead::NoWholeAnswer;
        }
        map.antenna = state_.map;
        return MapRead::Ok;
    }
    // An unanswered status and band control both come back as an empty optional; the caller cannot
    // tell them apart from this value alone.
    std::optional<int> InForce() override {
        return Answers("status") ? state_.inForce : std::nullopt;
    }
    // An unanswered select neither changes the antenna in force nor uses up a refusal, because
    // Answers is asked first. A refused one is answered but leaves inForce as it was. Only Ok
    // moves inForce, which the next status then shows.
    Sent Select(int antenna, std::string& why) override {
        if (!Answers("select " + std::to_string(antenna))) {
            why = "no answer from the switch";
            return Sent::NoAnswer;
        }
        if (state_.refusals > 0) {
            --state_.refusals;
            why = "the switch answered, but its status shows another antenna";
            return Sent::NotSelected;
        }
        state_.inForce = antenna;
        return Sent::Ok;
    }

    std::vector<std::string> requests;

  private:
    // The request is recorded before the answer is decided, so an unanswered one still appears in
    // the expected list and size() - 1 is its own index in the count from 0.
    bool Answers(const std::string& request) {
        requests.push_back(request + (quiet_ ? " (quiet)" : ""));
        return std::find(state_.unanswered.begin(), state_.unanswered.end(),
                         static_cast<int>(requests.size()) - 1) == state_.unanswered.end();
    }

    SwitchState state_;
    bool quiet_ = false;
};

// Both streams in one, in order; standard error's lines as the program spells them.
class FakeLines : public Lines {
  public:
    // True tells the caller that the line was written.
    bool Out(const std::string& line) override {
        said.push_back(line);
        return true;
    }
    // With an empty where the colon after it is left out too, giving "quorvan-ctl: text".
    void Err(const std::string& where, const std::string& text) override {
        said.push_back("quorvan-ctl: " + where + (where.empty() ? "" : ": ") + text);
    }
    std::vector<std::string> said;
};

// A case with only its first five members set runs with --outside keep and without --require-ptt.
struct Case {
    const char* name;
    std::vector<Reading> readings;
    SwitchState switchState;
    // Compared whole and in order, so a request too many fails as surely as one missing. A change
    // to another band shows as "map" and "status", then a select if the antenna differs; a further
    // reading on that band adds nothing once the antenna is settled.
    std::vector<std::string> requests;
    std::vector<std::string> lines;
    bool outsideNone = false;
    bool requirePtt = false;
};

// These strings are built at run time and used by kCases, so they must stay above it: within one
// source file, such objects are initialised in the order they are defined.
const std::string kRig = "quorvan-ctl: rigctld 127.0.0.1:4532: ";
const std::string kCom3 = "quorvan-ctl: Com3: ";
const std::string kKeep = ": outside the bands; the antenna stays (--outside keep)";
constexpr auto kTx = Rig::Ptt::Transmit;

// Traced for {.refusals = 2} and four readings of 7'074'000: the first poll reads map and status,
// finds 3 in force where 40M wants 2, and its select is refused, which is said. The second select
// is refused silently, the third is taken and gives the "antenna 2" line, and the fourth poll asks
// nothing. Map and status are not read again for a resend. The same holds for a select held back
// by transmitting: it goes out on receive without a new map read, and its line carries the
// frequency of that later reading.
const Case kCases[] = {
    {"160M's edges and a hertz beyond each",
     {{1'800'000}, {1'799'999}, {2'000'000}, {2'000'001}},
     {},
     {"map", "status", "select 1", "map", "status"},
     {"1800 kHz 160M: antenna 1", "1799.999 kHz" + kKeep, "2000 kHz 160M: antenna 1 already",
      "2000.001 kHz" + kKeep}},
    {"20M's edges from the bands beside it",
     {{14'350'001}, {14'350'000}, {10'150'000}, {10'150'001}, {14'000'000}, {13'999'999}},
     {.inForce = 4},
     {"map", "status", "select 3", "map", "status", "map", "status"},
     {"14350.001 kHz" + kKeep, "14350 kHz 20M: antenna 3", "10150 kHz 30M: antenna 3 already",
      "10150.001 kHz" + kKeep, "14000 kHz 20M: antenna 3 already", "13999.999 kHz" + kKeep}},
    {"10M's top edge",
     {{29'700'000}, {29'700'001}},
     {},
     {"map", "status", "select 4"},
     {"29700 kHz 10M: antenna 4 (Vertical)", "29700.001 kHz" + kKeep}},
    {"a band change while transmitting waits for receive",
     {{7'074'000, kTx}, {7'074'000, kTx}, {7'075'000}},
     {},
     {"map", "status", "select 2"},
     {"7074 kHz: transmitting; antenna 2 on receive", "7075 kHz 40M: antenna 2"}},
    {"a second band change while transmitting is said too",
     {{7'074'000, kTx}, {21'074'000, kTx}, {21'074'000}},
     {},
     {"map", "status", "map", "status", "select 4"},
     {"7074 kHz: transmitting; antenna 2 on receive",
      "21074 kHz: transmitting; antenna 4 (Vertical) on receive",
      "21074 kHz 15M: antenna 4 (Vertical)"}},
    {"back on the antenna in force while transmitting: nothing to wait for",
     {{7'074'000, kTx}, {14'074'000, kTx}},
     {},
     {"map", "status", "map", "status"},
     {"7074 kHz: transmitting; antenna 2 on receive", "14074 kHz 20M: antenna 3 already"}},
    {"a radio that cannot tell transmit",
     {{7'074'000, Rig::Ptt::NotReported}, {14'074'000, Rig::Ptt::NotReported}},
     {},
     {"map", "status", "select 2", "map", "status", "select 3"},
     {"the radio does not report transmit: switching on band changes without waiting for "
      "receive",
      "7074 kHz 40M: antenna 2", "14074 kHz 20M: antenna 3"}},
    {"--require-ptt and a radio that cannot tell transmit",
     {{7'074'000, Rig::Ptt::NotReported}, {7'074'000, Rig::Ptt::NotReported}},
     {},
     {"map", "status"},
     {"the radio does not report transmit: with --require-ptt the antenna stays until it does"},
     false,
     true},
    {"--outside keep",
     {{145'500'000}, {50'100'000}, {14'074'000}},
     {},
     {"map", "status"},
     {"145500 kHz" + kKeep, "14074 kHz 20M: antenna 3 already"}},
    {"--outside none",
     {{145'500'000}, {50'100'000}, {14'074'000}, {1'799'999}},
     {},
     {"status", "select 0", "map", "status", "select 3", "status", "select 0"},
     {"145500 kHz: no antenna", "14074 kHz 20M: antenna 3", "1799.999 kHz: no antenna"},
     true},
    {"--outside none with none in force",
     {{145'500'000}},
     {.inForce = 0},
     {"status"},
     {"145500 kHz: no antenna already"},
     true},
    {"a select the switch does not take: said once, sent again, done when taken",
     {{7'074'000}, {7'074'000}, {7'074'000}, {7'074'000}},
     {.refusals = 2},
     {"map", "status", "select 2", "select 2", "select 2"},
     {kCom3 + "7074 kHz 40M: the switch answered, but its status shows another antenna; trying "
              "again",
      "7074 kHz 40M: antenna 2"}},
    {"a select not taken, then another band",
     {{7'074'000}, {21'074'000}},
     {.refusals = 2},
     {"map", "status", "select 2", "map", "status", "select 4"},
     {kCom3 + "7074 kHz 40M: the switch answered, but its status shows another antenna; trying "
              "again",
      kCom3 + "21074 kHz 15M: the switch answered, but its status shows another antenna; trying "
              "again"}},
    {"a silent radio: one line when it goes, one when it is back",
     {{14'074'000}, {kSilent}, {kSilent}, {kSilent}, {7'074'000}},
     {},
     {"map", "status", "map", "status", "select 2"},
     {"14074 kHz 20M: antenna 3 already", kRig + "no answer from rigctld; trying again every 3 s",
      kRig + "connected again", "7074 kHz 40M: antenna 2"}},
    {"a radio that refuses on a good connection",
     {{kRefused}, {kRefused}, {14'074'000}},
     {},
     {"map", "status"},
     {kRig + "rigctld refused the request (RPRT -5); trying again every 3 s",
      kRig + "the radio answers again", "14074 kHz 20M: antenna 3 already"}},
    {"a switch that does not answer: one line when it goes, one when it is back",
     {{14'074'000}, {14'074'000}, {14'074'000}, {7'074'000}},
     {.unanswered = {0, 1}},
     {"map", "map (quiet)", "map (quiet)", "status (quiet)", "map", "status", "select 2"},
     {kCom3 + "no whole answer from the switch to the band map read; trying again every 3 s",
      "14074 kHz 20M: antenna 3 already", kCom3 + "the switch answers again",
      "7074 kHz 40M: antenna 2"}},
    {"a select without an answer: the switch is gone, the select sent again",
     {{7'074'000}, {7'074'000}},
     {.unanswered = {2}},
     {"map", "status", "select 2", "select 2 (quiet)"},
     {kCom3 + "no answer from the switch; trying again every 3 s", "7074 kHz 40M: antenna 2",
      kCom3 + "the switch answers again"}},
    {"the switch on the band's antenna already",
     {{14'074'000}, {14'200'000}, {14'074'000}},
     {},
     {"map", "status"},
     {"14074 kHz 20M: antenna 3 already"}},
    {"an antenna chosen by hand on the last band is changed",
     {{14'074'000}},
     {.inForce = 1},
     {"map", "status", "select 3"},
     {"14074 kHz 20M: antenna 3"}},
    {"under band control",
     {{14'074'000}},
     {.inForce = std::nullopt},
     {"map", "status", "select 3"},
     {"14074 kHz 20M: antenna 3"}},
    {"a band with no antenna in the map",
     {{18'100'000}, {18'110'000}, {14'074'000}},
     {.map = {1, 1, 2, 2, 3, 3, 0, 4, 4, 4}},
     {"map", "map", "status"},
     {kCom3 + "18100 kHz 17M: no antenna in the band map; keeping the antenna",
      "14074 kHz 20M: antenna 3 already"}},
};

// The fakes and the follower are built anew for each case, so no antenna, refusal count or clock
// carries over. All cases share one test: a failed EXPECT lets the next ones run, and the trace
// puts the case's name beside the failure.
TEST(Follower, ReadingsInRequestsAndLinesOut) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.outsideNone = c.outsideNone;
        options.requirePtt = c.requirePtt;
        AntennaNames names;
        // Only antenna 4 has a name, so the tables show both spellings: "antenna 4 (Vertical)" and
        // a bare "antenna 2".
        names.name[4] = "Vertical";
        FakeRig rig(c.readings);
        FakeSwitch sw(c.switchState);
        FakeLines lines;
        Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
        // The lambda captures now by reference, so the follower sees the time that the loop below
        // moves on.
        RigFollow follow(options, "Com3", names, rig,
                         FollowIo{sw, lines, [&] { return now; }, nullptr});
        for (std::size_t i = 0; i < rig.Count(); ++i) {
            // Poll returns the milliseconds to wait before the next one. Adding them to now
            // instead of sleeping lets the 3 s retries pass at once.
            now += std::chrono::milliseconds(follow.Poll());
        }
        EXPECT_EQ(sw.requests, c.requests);
        EXPECT_EQ(lines.said, c.lines);
    }
}

// A packet's reading: the frequency, the logger's Antenna (none: no field), transmitting.
struct LoggerReading {
    std::int64_t hz;
    // An empty value differs from 0: 0 is a number the logger sent, which this test assigns to
    // antenna 1, while empty leads to the band map.
    std::optional<int> antenna;
    bool transmitting = false;
};

class FakeLogger : public RadioSource {
  public:
    // Reads the flag at the time of the call, so the test must set it before it hands over the
    // reading.
    Tx Transmitting() override { return transmitting ? Tx::Transmit : Tx::Receive; }
    bool transmitting = false;
};

struct LoggerCase {
    const char* name;
    std::vector<LoggerReading> readings;
    std::vector<std::string> requests;
    std::vector<std::string> lines;
    bool outsideNone = false;
    // False stands for --antenna map, where the map decides even though the readings carry an
    // antenna.
    bool fromLogger = true;
};

// Defined above kLoggerCases, whose initialisation copies it.
const std::string kNoField = "the logger's packets carry no Antenna field: following the band map";

// With the field present the requests hold no "map": the logger's number decides and only the
// status is read. In the second case 7074 kHz goes from the map's antenna 2 to the logger's 1 and,
// once the field is missing again, back to 2 after a new map read. So a change of source on an
// unchanged frequency counts as a change, and so does a new number within a band. While
// transmitting the change is announced once and the select waits.
const LoggerCase kLoggerCases[] = {
    {"the logger's antenna, not the map's, within a band and outside the bands",
     {{14'074'000, 2}, {14'074'000, 4}, {14'200'000, 4}, {145'500'000, 1}},
     {"status", "select 2", "status", "select 4", "status", "select 1"},
     {"14074 kHz 20M: antenna 2 (logger's antenna 2)",
      "14074 kHz 20M: antenna 4 (Vertical; logger's antenna 4)",
      "145500 kHz: antenna 1 (logger's antenna 1)"}},
    {"no field: the band map, said once, and again after the field was seen",
     {{14'074'000, {}}, {7'074'000, {}}, {7'074'000, 1}, {7'074'000, {}}},
     {"map", "status", "map", "status", "select 2", "status", "select 1", "map", "status",
      "select 2"},
     {kNoField, "14074 kHz 20M: antenna 3 already", "7074 kHz 40M: antenna 2",
      "7074 kHz 40M: antenna 1 (logger's antenna 1)", kNoField, "7074 kHz 40M: antenna 2"}},
    {"a number with no antenna and --outside keep: said once a change",
     {{14'074'000, 7}, {14'074'000, 7}, {14'074'000, 0}},
     {"status", "select 1"},
     {"14074 kHz 20M: the logger's antenna 7 has no antenna of the switch; the antenna stays "
      "(--outside keep)",
      "14074 kHz 20M: antenna 1 (logger's antenna 0)"}},
    {"a number with no antenna and --outside none",
     {{14'074'000, 7}},
     {"status", "select 0"},
     {"14074 kHz 20M: no antenna (logger's antenna 7)"},
     true},
    {"transmitting holds the logger's change",
     {{14'074'000, 2, true}, {14'074'000, 2, true}, {14'074'000, 2}},
     {"status", "select 2"},
     {"14074 kHz: transmitting; antenna 2 on receive",
      "14074 kHz 20M: antenna 2 (logger's antenna 2)"}},
    {"--antenna map: the field is not looked at",
     {{14'074'000, 2}, {14'074'000, 4}},
     {"map", "status"},
     {"14074 kHz 20M: antenna 3 already"},
     false,
     false},
};

// Drives Follower directly, with no rig or polling between, so a reading's frequency, antenna and
// transmit state arrive together as from one packet.
TEST(Follower, TheLoggersAntennaInRequestsAndLinesOut) {
    for (const LoggerCase& c : kLoggerCases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.outsideNone = c.outsideNone;
        options.antennaFromLogger = c.fromLogger;
        // Gives the logger's number 0 an antenna. The cases expect 1, 2 and 4 to select the
        // antenna of the same number without being set here, and 7 to have none.
        options.loggerAntennas[0] = 1;
        AntennaNames names;
        names.name[4] = "Vertical";
        FakeSwitch sw({});
        FakeLines lines;
        FakeLogger logger;
        Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
        Follower follower(options, "Com3", names,
                          FollowIo{sw, lines, [&] { return now; }, nullptr});
        for (const LoggerReading& r : c.readings) {
            logger.transmitting = r.transmitting;
            // Ok is expected even when the antenna stays, as for a number without an antenna or
            // while transmitting.
            EXPECT_EQ(follower.Follow(r.hz, logger, r.antenna), Step::Ok);
            // Successive readings are kMinSwitchMs apart, and the cases expect a select on one
            // reading not to hold back a select on the next.
            now += std::chrono::milliseconds(kMinSwitchMs);
        }
        EXPECT_EQ(sw.requests, c.requests);
        // Both streams are collected in one list, so this also checks the order between output and
        // error lines.
        EXPECT_EQ(lines.said, c.lines);
    }
}

}  // namespace
}  // namespace ctl
