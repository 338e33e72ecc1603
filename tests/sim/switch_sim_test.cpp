/*
 * Exercises a simulated switch in the test's own process, over a pseudo-terminal, as a program on
 * the serial line would. A request is either the single byte 0xFB, answered by one status byte, or
 * an eight-byte frame starting with 0xFA. Tests compare the bytes that come back with the switch's
 * own record: its state, the requests it heard and the noise it dropped. Faults are changed by
 * taking a copy, editing it and setting it whole. The lifetime tests build their own switches, so
 * that they can watch links, descriptors and terminals across unplugging, replugging and
 * destruction.
 */
#include "switch_sim.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "leak_check.h"
#include "pty_port.h"

namespace {

using simtest::Bytes;
using simtest::Port;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The payload of a probe is ignored: the step table below sends nines and expects the same answer.
const Bytes kProbe{0xFA, 0x78, 0, 0, 0, 0, 0, 0};
const Bytes kProbeAnswer{0xFA, 0x78, 0x51, 0x56, 0x01, 0, 0, 0};
const Bytes kStatus{0xFB};

class SwitchTest : public ::testing::Test {
  protected:
    sim::SimulatedSwitch sw;
    // Must follow sw: it opens the path that sw provides, and being declared later it is closed
    // before the switch is destroyed.
    Port port{sw.TtyPath()};

    // Changes one fault and keeps the others as set. A plain function pointer is enough because
    // the lambdas passed in capture nothing.
    void SetFault(void (*change)(sim::Faults&)) {
        sim::Faults f = sw.GetFaults();
        change(f);
        sw.SetFaults(f);
    }
};

// Applied in order on one switch: each step starts from the state the one before left.
TEST_F(SwitchTest, FramesAreAnsweredAndChangeTheMode) {
    struct Step {
        Bytes request;
        Bytes answer;
        int modeAfter;
    };
    // 0x41 takes the mode from its first payload byte: 1 to 4 select that antenna, 0 gives mode 5,
    // and 5 or 0xFF is echoed but leaves the mode alone. 0x43 takes the mode from its last byte, 6
    // here, and 0x62 only reads back. The unknown commands 0x5A and 0x00 are answered with zeros
    // and change nothing.
    const Step steps[] = {
        {kProbe, kProbeAnswer, 1},
        {{0xFA, 0x78, 9, 9, 9, 9, 9, 9}, kProbeAnswer, 1},
        {{0xFA, 0x41, 3, 7, 7, 7, 7, 7}, {0xFA, 0x41, 3, 0, 0, 0, 0, 0}, 3},
        {{0xFA, 0x41, 0, 0, 0, 0, 0, 0}, {0xFA, 0x41, 0, 0, 0, 0, 0, 0}, 5},
        {{0xFA, 0x41, 4, 0, 0, 0, 0, 0}, {0xFA, 0x41, 4, 0, 0, 0, 0, 0}, 4},
        {{0xFA, 0x41, 5, 0, 0, 0, 0, 0}, {0xFA, 0x41, 5, 0, 0, 0, 0, 0}, 4},
        {{0xFA, 0x41, 0xFF, 0, 0, 0, 0, 0}, {0xFA, 0x41, 0xFF, 0, 0, 0, 0, 0}, 4},
        {{0xFA, 0x43, 1, 2, 3, 4, 5, 6}, {0xFA, 0x43, 0, 0, 0, 0, 0, 6}, 6},
        {{0xFA, 0x62, 0, 0, 0, 0, 0, 0}, {0xFA, 0x62, 0, 0, 0, 0, 0, 6}, 6},
        {{0xFA, 0x5A, 1, 2, 3, 4, 5, 6}, {0xFA, 0x5A, 0, 0, 0, 0, 0, 0}, 6},
        {{0xFA, 0x00, 0, 0, 0, 0, 0, 0}, {0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 6},
    };
    EXPECT_EQ(sw.State().modeCode, 1);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.request));
        EXPECT_EQ(port.Ask(s.request, 8), s.answer);
        EXPECT_EQ(sw.State().modeCode, s.modeAfter);
    }
    // A surplus byte anywhere above would have shifted the answers after it; this catches one
    // after the last.
    EXPECT_TRUE(port.Read(1, 100ms).empty());
}

TEST_F(SwitchTest, StoredMapReadsBackWithBadNibblesCleared) {
    const Bytes stored{0x12, 0x34, 0x00, 0x40, 0x01};
    // The answer is the two header bytes, the five map bytes and the mode in force.
    Bytes answer{0xFA, 0x42};
    answer.insert(answer.end(), stored.begin(), stored.end());
    answer.push_back(2);
    // Each nibble holds an antenna from 0 to 4 and a larger one is stored as 0: 0x5F becomes 0x00,
    // 0x4A becomes 0x40 and 0x61 becomes 0x01.
    EXPECT_EQ(port.Ask({0xFA, 0x42, 0x12, 0x34, 0x5F, 0x4A, 0x61, 2}, 8), answer);
    EXPECT_EQ(sw.State().packedMap, (std::array<std::uint8_t, 5>{0x12, 0x34, 0x00, 0x40, 0x01}));
    EXPECT_EQ(sw.State().modeCode, 2);

    // The read-back differs only in its command byte. The zeros in the request's payload must not
    // overwrite the stored map.
    answer[1] = 0x62;
    EXPECT_EQ(port.Ask({0xFA, 0x62, 0, 0, 0, 0, 0, 0}, 8), answer);

    // Mode codes out of 1 to 6 store the map and leave the mode; the answer says which is in force.
    for (const std::uint8_t mode : Bytes{0, 7, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(port.Ask({0xFA, 0x42, 0x21, 0, 0, 0, 0, mode}, 8),
                  (Bytes{0xFA, 0x42, 0x21, 0, 0, 0, 0, 2}));
        EXPECT_EQ(sw.State().modeCode, 2);
    }

    // Band control from a stored map: band 2 is the low nibble of the first byte.
    EXPECT_EQ(port.Ask({0xFA, 0x42, 0x12, 0x34, 0, 0, 0, 6}, 8),
              (Bytes{0xFA, 0x42, 0x12, 0x34, 0, 0, 0, 6}));
    sw.SetBand(2);
    // Mode 6 sets the top bit, antenna 2 goes in the bits below it and band 2 in the low nibble:
    // 0x80 + 0x20 + 0x02 = 0xA2.
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0xA2});
}

TEST_F(SwitchTest, StatusByteShowsModeOrBandControlAntenna) {
    // Bands 1 to 10 get antennas 1 2 3 4 4 1 2 3 none 4.
    const std::array<std::uint8_t, 5> map{0x12, 0x34, 0x41, 0x23, 0x04};
    struct Case {
        std::uint8_t mode;
        std::uint8_t band;
        std::uint8_t status;
    };
    // Outside mode 6 the high nibble is the mode code, so mode 4 on band 10 gives 0x4A. In mode 6
    // it is 8 plus the antenna for the band: band 10 has antenna 4, giving 0xCA. Band 9 has none,
    // and bands 0 and 12 lie outside the map, so all three keep a plain 8.
    const Case cases[] = {
        {1, 0, 0x10}, {4, 10, 0x4A}, {5, 3, 0x53}, {0, 7, 0x07},  {6, 0, 0x80},  {6, 1, 0x91},
        {6, 2, 0xA2}, {6, 6, 0x96},  {6, 9, 0x89}, {6, 10, 0xCA}, {6, 12, 0x8C}, {3, 15, 0x3F},
    };
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});  // as it comes up: antenna 1, no band
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " band " << int(c.band));
        sw.SetState({map, c.mode, c.band});
        // Asked directly as well as over the line, so a failure shows whether the value or its
        // transmission is wrong.
        EXPECT_EQ(sw.StatusByte(), c.status);
        EXPECT_EQ(port.Ask(kStatus, 1), Bytes{c.status});
    }
    EXPECT_TRUE(port.Read(1, 100ms).empty());
}

TEST_F(SwitchTest, SilentSwitchHearsAndActsButNeverAnswers) {
    SetFault([](sim::Faults& f) { f.silent = true; });
    port.Write({0xFA, 0x41, 2, 0, 0, 0, 0, 0});
    port.Write(kStatus);
    // With no answer to wait for, the request count is the sign that both writes were heard.
    ASSERT_TRUE(sw.WaitForRequests(2, 2s));
    EXPECT_TRUE(port.Read(1, 300ms).empty());
    EXPECT_EQ(sw.State().modeCode, 2);
}

TEST_F(SwitchTest, FramesSilentStillAnswersTheStatusQuery) {
    SetFault([](sim::Faults& f) { f.framesSilent = true; });
    port.Write({0xFA, 0x41, 2, 0, 0, 0, 0, 0});
    ASSERT_TRUE(sw.WaitForRequests(1, 2s));
    EXPECT_TRUE(port.Read(1, 300ms).empty());
    EXPECT_EQ(sw.State().modeCode, 2);
    // 0x20 is mode 2 without a band: the unanswered frame took effect.
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x20});
}

TEST_F(SwitchTest, AnswerIsCutAfterNBytes) {
    struct Case {
        int n;
        Bytes request;
        Bytes answer;
    };
    // The limit applies to each answer. A status answer has one byte, so a limit of 7 leaves it
    // whole, and 0 suppresses any answer.
    const Case cases[] = {
        {3, kProbe, {0xFA, 0x78, 0x51}},
        {0, kProbe, {}},
        {0, kStatus, {}},
        {1, kStatus, {0x10}},
        {7, kStatus, {0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        sim::Faults f;
        f.answerBytes = c.n;
        sw.SetFaults(f);
        // Asks for eight bytes even where fewer are due, so that a byte beyond the limit would
        // show up.
        EXPECT_EQ(port.Ask(c.request, 8, 300ms), c.answer);
    }
}

TEST_F(SwitchTest, DelayHoldsTheAnswerBack) {
    SetFault([](sim::Faults& f) { f.delayMs = 150; });
    const auto t0 = Clock::now();
    port.Write(kProbe);
    // Only the first byte is timed, since the delay comes before the answer. The rest is read
    // afterwards.
    const Bytes first = port.Read(1, 3s);
    const auto waited = Clock::now() - t0;
    ASSERT_EQ(first, Bytes{0xFA});
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2000ms);
    EXPECT_EQ(port.Read(7, 2s), (Bytes{0x78, 0x51, 0x56, 0x01, 0, 0, 0}));
}

TEST_F(SwitchTest, PacedLineTakesTheTimeOfNineSixHundredBaud) {
    SetFault([](sim::Faults& f) { f.paced = true; });
    struct Case {
        Bytes request;
        std::size_t answerLength;
        std::chrono::microseconds atLeast;  // request and answer bytes at 1.0417 ms each
    };
    // A byte is ten bits on the line. The probe and its answer make 16 bytes, about 16.7 ms, and
    // the status exchange 2 bytes, about 2.1 ms; both bounds are rounded down.
    const Case cases[] = {{kProbe, 8, 16'000us}, {kStatus, 1, 2'000us}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerLength);
        const auto t0 = Clock::now();
        const Bytes got = port.Ask(c.request, c.answerLength, 2s);
        const auto took = Clock::now() - t0;
        EXPECT_EQ(got.size(), c.answerLength);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, 200ms);
    }
}

TEST_F(SwitchTest, StatusCanBeForced) {
    struct Case {
        bool statusFF;
        std::optional<std::uint8_t> override;
        std::uint8_t status;
    };
    // The override wins over statusFF, even when it is 0x00, which is why it is an optional and
    // not a number with a special value.
    const Case cases[] = {
        {true, std::nullopt, 0xFF}, {false, 0x5A, 0x5A}, {true, 0x00, 0x00}, {false, {}, 0x10}};
    for (const Case& c : cases) {
        sim::Faults f;
        f.statusFF = c.statusFF;
        f.statusOverride = c.override;
        sw.SetFaults(f);
        EXPECT_EQ(port.Ask(kStatus, 1), Bytes{c.status});
        EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);  // frames are not touched
    }
}

TEST_F(SwitchTest, GarbageAnswersNeverLookLikeAProbeAnswer) {
    SetFault([](sim::Faults& f) { f.garbage = true; });
    // Repeated because a single round could miss a garbage answer that matches only now and then.
    for (int i = 0; i < 32; ++i) {
        const Bytes got = port.Ask(kProbe, 8);
        ASSERT_EQ(got.size(), 8u);
        // A second byte other than 0x78 is enough to tell the answer from a probe answer. The
        // length stays at eight, so length alone would not reveal garbage.
        EXPECT_NE(got[1], 0x78);
    }
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});
}

TEST_F(SwitchTest, ReplyStandsInForEveryFrameAnswerWithoutActing) {
    const Bytes foreign{0xFA, 0x62, 0x44, 0x44, 0x44, 0x44, 0x44, 0x06};
    for (const Bytes& reply : {foreign, Bytes{0x78}}) {
        SCOPED_TRACE(testing::PrintToString(reply));
        SetFault([](sim::Faults& f) { f.garbage = true; });  // the reply wins over it
        // The copy still has garbage set, so both faults are active at once during the frames
        // below.
        sim::Faults f = sw.GetFaults();
        f.reply = reply;
        sw.SetFaults(f);
        for (const Bytes& frame : {kProbe, Bytes{0xFA, 0x41, 3, 0, 0, 0, 0, 0},
                                   Bytes{0xFA, 0x42, 0x12, 0x34, 0, 0, 0, 2}}) {
            EXPECT_EQ(port.Ask(frame, reply.size()), reply);
        }
        EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});  // the status query is no frame
    }
    // The 0x41 and 0x42 frames would have changed the mode and the map; both are still as the
    // switch came up.
    EXPECT_EQ(sw.State().modeCode, 1);
    EXPECT_EQ(sw.State().packedMap, (std::array<std::uint8_t, 5>{}));
    // Two replies, each with three frames and one status query.
    EXPECT_EQ(sw.RequestCount(), 8u);
    SetFault([](sim::Faults& f) { f.answerBytes = 1; });  // cut like any answer
    EXPECT_EQ(port.Ask(kProbe, 1), Bytes{0x78});
    EXPECT_TRUE(port.Read(1, 100ms).empty());

    // A reply holds 1 to 8 bytes; these are the sizes just outside that range.
    for (const std::size_t size : {0u, 9u}) {
        sim::Faults bad;
        bad.reply = Bytes(size, 0xFA);
        EXPECT_THROW(sw.SetFaults(bad), std::invalid_argument) << size;
    }
    // Clears the garbage, the reply and the cut together; any one of them would spoil the full
    // answer expected next.
    SetFault([](sim::Faults& f) { f = {}; });
    EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
}

TEST_F(SwitchTest, TrickleSpacesEveryByteOfEveryAnswer) {
    // Must equal the byteGapMs set on the next line.
    constexpr auto kGap = 120ms;
    SetFault([](sim::Faults& f) { f.byteGapMs = 120; });
    Bytes request = kProbe;
    request.push_back(kStatus[0]);  // its answer queues behind the probe's
    const auto t0 = Clock::now();
    port.Write(request);
    Bytes got;
    std::vector<Clock::duration> at;
    // Reads one byte at a time to stamp each arrival. A timeout ends the loop, and the ASSERT_EQ
    // below then stops the test before at[8] is indexed.
    while (got.size() < 9) {
        const Bytes b = port.Read(1, 3s);
        if (b.empty()) {
            break;
        }
        got.push_back(b[0]);
        at.push_back(Clock::now() - t0);
    }
    Bytes expected = kProbeAnswer;
    expected.push_back(0x10);
    ASSERT_EQ(got, expected);
    for (std::size_t k = 0; k < at.size(); ++k) {
        // Measured from the start, not from the byte before, because a late read would make the
        // next interval look short. Byte 8, the status answer, cannot arrive before 8 * 120 = 960
        // ms, so the gap also holds between two answers.
        EXPECT_GE(at[k], kGap * static_cast<int>(k)) << k;
    }
    EXPECT_LT(at[0], 8 * kGap);  // a gap between bytes, not a delay before them
    EXPECT_LT(at[8], 8 * kGap + 3s);
}

// The fixture's SetFault for tests that build their own switch.
void SetFaultsOf(sim::SimulatedSwitch& sw, void (*change)(sim::Faults&)) {
    sim::Faults f = sw.GetFaults();
    change(f);
    sw.SetFaults(f);
}

// What the program sees of an unplugged adapter: its open port hangs up and the path is gone.
void ExpectUnplugged(sim::SimulatedSwitch& sw, Port& port) {
    EXPECT_TRUE(sw.Unplugged());
    pollfd p{port.Fd(), POLLIN, 0};
    // Waits up to 2 s for the hang-up. poll reports POLLHUP even though only POLLIN was asked for.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    std::uint8_t b;
    // A hung-up terminal may give end of file or an error, and either is accepted.
    EXPECT_LE(::read(port.Fd(), &b, 1), 0);
    EXPECT_LT(::write(port.Fd(), kStatus.data(), 1), 0);
    // O_NOCTTY keeps the terminal from becoming the test's controlling one should the open succeed
    // after all.
    const int fd = ::open(sw.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_LT(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
}

TEST_F(SwitchTest, VanishesOnTheNextFrameNotOnAStatusQuery) {
    SetFault([](sim::Faults& f) { f.vanishOnNextFrame = true; });
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});
    EXPECT_FALSE(sw.Unplugged());
    EXPECT_TRUE(port.Ask({0xFA, 0x41, 3, 0, 0, 0, 0, 0}, 8, 300ms).empty());
    ExpectUnplugged(sw, port);
    // The status query and the frame that triggered the vanishing: it was recorded although it was
    // never carried out.
    EXPECT_EQ(sw.RequestCount(), 2u);
    EXPECT_EQ(sw.State().modeCode, 1);  // gone before it acted
}

TEST_F(SwitchTest, UnplugHangsUpThePortAndKeepsTheRecord) {
    EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
    sw.Unplug();
    ExpectUnplugged(sw, port);
    sw.Unplug();  // twice is harmless
    // The record outlives the terminal.
    EXPECT_EQ(sw.Requests().size(), 1u);
    EXPECT_EQ(sw.State().modeCode, 1);
}

TEST_F(SwitchTest, PartialFrameCompletesInTimeOrIsDropped) {
    port.Write({0xFA, 0x41, 2});
    std::this_thread::sleep_for(50ms);
    // The five zeros complete the three bytes sent 50 ms earlier, and the answer is to the joined
    // frame.
    EXPECT_EQ(port.Ask({0, 0, 0, 0, 0}, 8), (Bytes{0xFA, 0x41, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sw.State().modeCode, 2);

    // Leaves the completed frame out of the count checked below.
    sw.ClearRequests();
    const auto t0 = Clock::now();
    port.Write({0xFA, 0x41, 3});
    std::this_thread::sleep_for(400ms);
    // Were the three bytes kept, this would complete them as "select antenna 3".
    EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
    EXPECT_EQ(sw.State().modeCode, 2);
    ASSERT_EQ(sw.Requests().size(), 1u);
    EXPECT_EQ(sw.Requests()[0].bytes, kProbe);
    const auto noise = sw.Noise();
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_EQ(noise[0].bytes, (Bytes{0xFA, 0x41, 3}));
    // The write came right after t0, so the stamp is the time the bytes were given up, not the
    // time they arrived.
    EXPECT_GE(noise[0].when - t0, 200ms);
}

TEST_F(SwitchTest, StrayBytesAreNoiseAndFrameBytesAreData) {
    port.Write({0x00, 0x11, 0xFC, 0x78, 0x41});
    // Asks for two bytes and expects one, so an answer to any stray byte would show.
    EXPECT_EQ(port.Ask(kStatus, 2, 300ms), Bytes{0x10});
    // 0xFB and 0xFA inside a frame neither query nor restart it.
    EXPECT_EQ(port.Ask({0xFA, 0x41, 0xFB, 0xFA, 0, 0, 0, 0}, 9, 300ms),
              (Bytes{0xFA, 0x41, 0xFB, 0, 0, 0, 0, 0}));
    const auto requests = sw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, kStatus);
    // The record keeps the frame as received, while its answer had this byte zeroed.
    EXPECT_EQ(requests[1].bytes[3], 0xFA);
    // The strays may be recorded in one piece or several, depending on how they were read, so they
    // are joined before comparing.
    Bytes stray;
    for (const auto& n : sw.Noise()) {
        stray.insert(stray.end(), n.bytes.begin(), n.bytes.end());
    }
    EXPECT_EQ(stray, (Bytes{0x00, 0x11, 0xFC, 0x78, 0x41}));
}

TEST_F(SwitchTest, RequestsCarryTheirArrivalTimeInOrder) {
    const auto t0 = Clock::now();
    EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
    const auto t1 = Clock::now();
    const auto r = sw.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bytes, kStatus);
    EXPECT_EQ(r[1].bytes, kProbe);
    EXPECT_GE(r[0].when, t0);
    // The sleep lies between the first answer and the second request, so the arrival times must be
    // at least that far apart.
    EXPECT_GE(r[1].when - r[0].when, 30ms);
    EXPECT_LE(r[1].when, t1);

    sw.ClearRequests();
    EXPECT_EQ(sw.RequestCount(), 0u);
    const auto t2 = Clock::now();
    // The count starts again from zero after ClearRequests, so this has to run into its timeout.
    EXPECT_FALSE(sw.WaitForRequests(1, 100ms));
    const auto waited = Clock::now() - t2;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 2000ms);
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/quorvan-sim-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(SwitchLifetime, PortDirLinkIsPlacedReplacedAndRemoved) {
    namespace fs = std::filesystem;
    TempDir tmp;
    // Neither level exists yet; placing the link has to create both.
    const fs::path fresh = tmp.Path() / "a" / "b";
    const fs::path taken = tmp.Path() / "taken";
    fs::create_directories(taken);
    // A link already under the wanted name, to be replaced by the switch's own.
    fs::create_symlink("/dev/null", taken / "com4");

    // Taken before the switch exists and compared after it is destroyed, so a descriptor left open
    // by either link or the terminal shows up.
    const std::size_t fdsBefore = testsupport::OpenFdCount();
    {
        sim::SimulatedSwitch sw;
        const std::string l1 = sw.PlaceInPortDir(fresh.string(), 3);
        const std::string l2 = sw.PlaceInPortDir(taken.string(), 4);
        EXPECT_EQ(l1, (fresh / "com3").string());
        EXPECT_EQ(l2, (taken / "com4").string());
        EXPECT_EQ(fs::read_symlink(l1), sw.TtyPath());
        EXPECT_EQ(fs::read_symlink(l2), sw.TtyPath());
        // Exactly one entry: replacing the link left no temporary name behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(taken), fs::directory_iterator()), 1);
        Port port(l2);
        EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh / "com3")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(taken / "com4")));
    EXPECT_EQ(testsupport::OpenFdCount(), fdsBefore);
}

TEST(SwitchLifetime, ProgramClosingThePortDoesNotSpinOrLoseTheSwitch) {
    sim::SimulatedSwitch sw;
    for (int i = 0; i < 3; ++i) {
        Port port(sw.TtyPath());
        EXPECT_EQ(port.Ask(kStatus, 1), Bytes{0x10});
    }
    // With nobody on the slave the service thread must sleep, not poll a hang-up in a loop.
    timespec cpu0{}, cpu1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::this_thread::sleep_for(300ms);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    // The clock adds up the CPU time of all threads. One spinning through the sleep would use
    // about 0.3 s, twice the limit below.
    const double used =
        double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(used, 0.15);
    Port port(sw.TtyPath());
    EXPECT_EQ(port.Ask(kProbe, 8), kProbeAnswer);
}

// The switch after Replug is the one that was unplugged, on a new terminal at the same links.
TEST(SwitchLifetime, ReplugComesBackWithStateFaultsAndLinks) {
    namespace fs = std::filesystem;
    TempDir tmp;
    const std::size_t fdsBefore = testsupport::OpenFdCount();
    {
        sim::SimulatedSwitch sw;
        const std::string link = sw.PlaceInPortDir((tmp.Path() / "ports").string(), 3);
        const std::string taken = sw.PlaceInPortDir((tmp.Path() / "ports").string(), 4);
        fs::remove(taken);
        fs::create_symlink("/dev/null", taken);  // someone else's now
        const std::string firstTty = sw.TtyPath();
        sw.Replug();  // plugged in: nothing to do
        EXPECT_EQ(sw.TtyPath(), firstTty);
        Port first(link);
        EXPECT_EQ(first.Ask({0xFA, 0x42, 0x12, 0x34, 0, 0, 0, 6}, 8),
                  (Bytes{0xFA, 0x42, 0x12, 0x34, 0, 0, 0, 6}));
        sw.SetBand(2);
        // Together with the map, mode 6 and band 2 this must survive the replug; the answers on
        // the second port check it.
        SetFaultsOf(sw, [](sim::Faults& f) { f.answerBytes = 3; });

        sw.Unplug();
        ExpectUnplugged(sw, first);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        sw.Replug();
        EXPECT_FALSE(sw.Unplugged());
        EXPECT_NE(sw.TtyPath(), firstTty);  // the old one is still held open by first
        EXPECT_EQ(fs::read_symlink(link), sw.TtyPath());
        // A link that no longer points at the switch's terminal belongs to someone else, and
        // neither Unplug nor Replug touches it.
        EXPECT_EQ(fs::read_symlink(taken), "/dev/null");
        // The old descriptor stays dead after a replug; a program has to open the link again.
        EXPECT_LT(::write(first.Fd(), kStatus.data(), 1), 0);
        Port second(link);
        EXPECT_EQ(second.Ask(kStatus, 1), Bytes{0xA2});  // band control on band 2: antenna 2
        EXPECT_EQ(second.Ask(kProbe, 8, 300ms), (Bytes{0xFA, 0x78, 0x51}));
        // The map frame before the unplug, then the status query and the probe after it: the
        // record carries on across the replug.
        EXPECT_EQ(sw.RequestCount(), 3u);

        // Vanished rather than unplugged, and the vanish is spent.
        SetFaultsOf(sw, [](sim::Faults& f) { f.vanishOnNextFrame = true; });
        EXPECT_TRUE(second.Ask(kProbe, 3, 300ms).empty());
        ExpectUnplugged(sw, second);
        sw.Replug();
        Port third(link);
        // Answered, so the vanish does not fire twice, while the cut to three bytes set earlier
        // still applies.
        EXPECT_EQ(third.Ask(kProbe, 3), (Bytes{0xFA, 0x78, 0x51}));
        EXPECT_FALSE(sw.Unplugged());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Path() / "ports" / "com3")));
    EXPECT_EQ(testsupport::OpenFdCount(), fdsBefore);
}

}  // namespace
