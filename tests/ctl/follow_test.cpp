// follow against the real rigctld (Hamlib's dummy rig) and the simulated switch: the antenna
// follows the band, never while transmitting, and rides out either side going away.
#include <signal.h>

#include <fstream>
#include <thread>

#include "ctl_fixture.h"
#include "services.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

class CtlFollow : public CtlTest {
  protected:
    void SetUp() override {
        CtlTest::SetUp();
        if (FindProgram("rigctld").empty() || FindProgram("rigctl").empty()) {
            GTEST_SKIP() << "needs rigctld and rigctl (libhamlib-utils)";
        }
        rig = Rigctld(RigOptions());
        ASSERT_TRUE(rig.Start());
    }
    sim::SimulatedSwitch& AddSwitch(int n, const sim::SwitchState& state = Disconnected()) {
        return CtlTest::AddSwitch(n, state);
    }
    // rigctld as most stations start it: the rig's backend cannot read PTT.
    virtual RigctldOptions RigOptions() const { return {}; }
    void TearDown() override {
        if (follow) {
            follow->Signal(SIGTERM);
            EXPECT_EQ(follow->Wait(5s), 128 + SIGTERM);
            follow.reset();
        }
        rig.Kill();
        CtlTest::TearDown();
    }

    void Tune(long hz) { ASSERT_TRUE(rig.Set({"F", std::to_string(hz)})); }
    void Ptt(bool on) { ASSERT_TRUE(rig.Set({"T", on ? "1" : "0"})); }

    void StartFollow(std::vector<std::string> extra = {},
                     std::map<std::string, std::string> env = {{"QUORVAN_PORT", "Com3"}}) {
        std::vector<std::string> args = {"follow", "--rig", rig.Address()};
        args.insert(args.end(), extra.begin(), extra.end());
        follow = std::make_unique<Process>(QUORVAN_CTL, args, Env(std::move(env)));
    }

    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
        return follow->WaitForOutput(
            [&](const std::string&, const std::string& err) {
                return err.find(text) != std::string::npos;
            },
            timeout);
    }

    bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
        return follow->WaitForOutput(
            [&](const std::string& out, const std::string&) {
                return out.find(text) != std::string::npos;
            },
            timeout);
    }

    Rigctld rig;
    std::unique_ptr<Process> follow;
};

TEST_F(CtlFollow, EachBandChangeGivesOneSelectFrame) {
    auto& sw = AddSwitch(3);  // 160M 80M: 1, 60M 40M: 2, 30M 20M: 3, above: 4
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    Tune(7'100'000);
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    Tune(7'150'000);  // the same band
    Tune(3'600'000);
    ASSERT_TRUE(WaitForSelects(sw, 3, 5s));
    // A map saved meanwhile (as by the window) is what the next band change goes by.
    sim::SwitchState state = sw.State();
    state.packedMap[4] = 0x12;  // 12M: 1, 10M: 2
    sw.SetState(state);
    Tune(28'500'000);
    ASSERT_TRUE(WaitForSelects(sw, 4, 5s));
    Tune(24'900'000);
    ASSERT_TRUE(WaitForSelects(sw, 5, 5s));
    std::this_thread::sleep_for(1200ms);  // nothing more comes of it
    EXPECT_EQ(Selects(sw),
              (std::vector<Bytes>{Select(3), Select(2), Select(1), Select(2), Select(1)}));
    EXPECT_TRUE(WaitForOut("24900 kHz 12M: antenna 1\n", 2s)) << follow->Out();
    EXPECT_NE(follow->Out().find("7100 kHz 40M: antenna 2\n"), std::string::npos);
    EXPECT_EQ(follow->Err(), "");
}

TEST_F(CtlFollow, OutsideTheBandsAndBandsWithoutAnAntenna) {
    sim::SwitchState state = Disconnected();
    state.packedMap[1] = 0x02;  // 60M: none, 40M: 2
    auto& sw = AddSwitch(3, state);
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    Tune(145'500'000);  // 2 m: the antenna stays
    Tune(5'357'000);    // 60M has no antenna in the map: it stays too, and says so once
    ASSERT_TRUE(WaitForErr("60M: no antenna in the band map; keeping the antenna", 5s));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Selects(sw), std::vector<Bytes>{Select(3)});
    EXPECT_EQ(follow->Err(),
              "quorvan-ctl: Com3: 5357 kHz 60M: no antenna in the band map; keeping the antenna\n");

    // --outside none disconnects outside the ten bands.
    follow->Signal(SIGINT);
    EXPECT_EQ(follow->Wait(5s), 128 + SIGINT);
    Tune(50'313'000);
    StartFollow({"--outside", "none"});
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(0));
}

// Map 1234123412. A select by hand within a band stays; at the next band change follow goes by
// what the switch shows, not by its own last choice; each band change gets its line.
TEST_F(CtlFollow, ABandChangeGoesByTheAntennaTheSwitchShows) {
    sim::SwitchState state = Disconnected();
    state.packedMap = {0x12, 0x34, 0x12, 0x34, 0x12};  // 20M: 2, 80M: 2, 40M: 4
    state.packedMap[3] = 0x04;                         // 17M: none
    auto& sw = AddSwitch(3, state);
    Tune(14'100'000);
    StartFollow();
    ASSERT_TRUE(WaitForOut("14100 kHz 20M: antenna 2\n", 5s)) << follow->Err();
    ASSERT_EQ(Ctl({"select", "4"}).exitCode, 0);
    Tune(14'200'000);  // the same band: the choice by hand stays
    Tune(3'600'000);   // 80M, antenna 2 as on 20M: selected again
    ASSERT_TRUE(WaitForOut("3600 kHz 80M: antenna 2\n", 5s)) << follow->Out();
    ASSERT_EQ(Ctl({"select", "4"}).exitCode, 0);
    Tune(7'100'000);  // 40M, antenna 4: in force already
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 4 already\n", 5s)) << follow->Out();
    Tune(18'100'000);  // 17M: none in the map
    ASSERT_TRUE(WaitForErr("18100 kHz 17M: no antenna in the band map; keeping the antenna\n", 5s))
        << follow->Err();
    Tune(145'500'000);
    ASSERT_TRUE(
        WaitForOut("145500 kHz: outside the bands; the antenna stays (--outside keep)\n", 5s))
        << follow->Out();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(2), Select(4), Select(2), Select(4)}));
    EXPECT_EQ(sw.State().modeCode, 4);
    EXPECT_EQ(follow->Out(),
              "the radio does not report transmit: switching on band changes without waiting for "
              "receive\n14100 kHz 20M: antenna 2\n3600 kHz 80M: antenna 2\n7100 kHz 40M: antenna "
              "4 already\n145500 kHz: outside the bands; the antenna stays (--outside keep)\n");
}

std::string VfoName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Vfo" : "Plain";
}

// rigctld -P RIG: the dummy rig reads PTT; with and without VFO mode (-o).
class CtlFollowPtt : public CtlFollow, public ::testing::WithParamInterface<bool> {
  protected:
    RigctldOptions RigOptions() const override { return {true, GetParam()}; }
};

TEST_P(CtlFollowPtt, TransmittingHoldsTheSwitchUntilReceive) {
    auto& sw = AddSwitch(3);
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    Ptt(true);
    Tune(7'100'000);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Selects(sw).size(), 1u) << "switched while transmitting";
    const auto released = std::chrono::steady_clock::now();
    Ptt(false);
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - released, 2s);
    EXPECT_EQ(Selects(sw).back(), Select(2));
    EXPECT_TRUE(WaitForOut("7100 kHz: transmitting; antenna 2 on receive\n", 2s)) << follow->Out();
    EXPECT_EQ(follow->Out().find("does not report transmit"), std::string::npos) << follow->Out();
    EXPECT_EQ(follow->Err(), "");
}

INSTANTIATE_TEST_SUITE_P(VfoMode, CtlFollowPtt, ::testing::Bool(), VfoName);

TEST_F(CtlFollow, RigctldKilledAndRestarted) {
    auto& sw = AddSwitch(3);
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    rig.Kill();
    ASSERT_TRUE(WaitForErr("quorvan-ctl: rigctld " + rig.Address(), 5s));
    EXPECT_NE(follow->Err().find("trying again every 3 s"), std::string::npos) << follow->Err();
    ASSERT_TRUE(rig.Restart());
    Tune(21'200'000);
    ASSERT_TRUE(WaitForErr("connected again", 10s)) << follow->Err();
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(4));
    // One line when it went, one when it was back.
    follow->WaitForOutput([](const auto&, const auto&) { return false; }, 200ms);
    const std::string& err = follow->Err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(CtlFollow, TheSwitchUnpluggedAndBack) {
    AddSwitch(3).Unplug();
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForErr("quorvan-ctl: Com3: no such port; trying again every 3 s", 5s))
        << follow->Err();
    auto& sw = AddSwitch(3);
    ASSERT_TRUE(WaitForSelects(sw, 1, 6s));
    EXPECT_EQ(Selects(sw).back(), Select(3));
    ASSERT_TRUE(WaitForErr("the switch answers again", 2s)) << follow->Err();

    // Gone in the middle of an exchange: the device layer's own message, then the same retry.
    sim::Faults f;
    f.silent = true;
    sw.SetFaults(f);
    Tune(7'100'000);
    ASSERT_TRUE(WaitForErr("Read length failed", 5s));
    ASSERT_TRUE(
        WaitForErr("no whole answer from the switch to the band map read; trying again", 5s));
    sw.SetFaults({});
    ASSERT_TRUE(WaitForSelects(sw, 2, 8s));
    EXPECT_EQ(Selects(sw).back(), Select(2));
    // While it stayed silent the retries said nothing more.
    ASSERT_TRUE(follow->WaitForOutput(
        [](const std::string&, const std::string& err) {
            return std::count(err.begin(), err.end(), '\n') >= 5;
        },
        2s));
    std::this_thread::sleep_for(600ms);
    follow->WaitForOutput([](const auto&, const auto&) { return false; }, 100ms);
    const std::string& err = follow->Err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;
    EXPECT_EQ(err.substr(err.rfind("quorvan-ctl")),
              "quorvan-ctl: Com3: the switch answers again\n");
}

// rigctld without -P, as most rigs come (their backend has no PTT query), plainly and with -o.
class CtlFollowNoPtt : public CtlFollow, public ::testing::WithParamInterface<bool> {
  protected:
    RigctldOptions RigOptions() const override { return {false, GetParam()}; }
};

TEST_P(CtlFollowNoPtt, SwitchesOnBandChangesAndSaysOnceThatItCannotWait) {
    auto& sw = AddSwitch(3);
    Tune(14'074'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s)) << follow->Err();
    Tune(7'100'000);
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    Tune(3'600'000);
    ASSERT_TRUE(WaitForSelects(sw, 3, 5s));
    ASSERT_TRUE(WaitForOut("3600 kHz 80M: antenna 1\n", 2s)) << follow->Out();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2), Select(1)}));
    EXPECT_EQ(
        follow->Out(),
        "the radio does not report transmit: switching on band changes without waiting for "
        "receive\n14074 kHz 20M: antenna 3\n7100 kHz 40M: antenna 2\n3600 kHz 80M: antenna 1\n");
    EXPECT_EQ(follow->Err(), "");
}

TEST_P(CtlFollowNoPtt, RequirePttHoldsTheAntenna) {
    auto& sw = AddSwitch(3);
    Tune(7'100'000);
    StartFollow({"--require-ptt"});
    ASSERT_TRUE(WaitForOut("with --require-ptt the antenna stays until it does\n", 5s))
        << follow->Err();
    std::this_thread::sleep_for(1200ms);  // polls go on: nothing is sent, nothing more is said
    follow->WaitForOutput([](const auto&, const auto&) { return false; }, 100ms);
    EXPECT_TRUE(Selects(sw).empty());
    EXPECT_EQ(follow->Out(),
              "the radio does not report transmit: with --require-ptt the antenna stays until it "
              "does\n");
    EXPECT_EQ(follow->Err(), "");
}

INSTANTIATE_TEST_SUITE_P(VfoMode, CtlFollowNoPtt, ::testing::Bool(), VfoName);

TEST_F(CtlFollow, FrequenciesArePrintedExactly) {
    AddSwitch(3);
    Tune(14'074'000);
    StartFollow({"--outside", "none"});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n", 5s)) << follow->Out();
    Tune(1'799'999);  // a hertz below 160M
    ASSERT_TRUE(WaitForOut("1799.999 kHz: no antenna\n", 5s)) << follow->Out();
    Tune(1'800'001);
    ASSERT_TRUE(WaitForOut("1800.001 kHz 160M: antenna 1\n", 5s)) << follow->Out();
    Tune(7'000'500);
    ASSERT_TRUE(WaitForOut("7000.5 kHz 40M: antenna 2\n", 5s)) << follow->Out();
}

TEST_F(CtlFollow, WithoutAPortNamedItLooksForTheSwitchAgain) {
    auto& first = AddSwitch(3);
    Tune(14'074'000);
    StartFollow({}, {});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n", 5s)) << follow->Err();
    first.Unplug();
    auto& second = AddSwitch(5);
    Tune(7'100'000);
    ASSERT_TRUE(WaitForSelects(second, 1, 10s)) << follow->Err();
    EXPECT_EQ(Selects(second), std::vector<Bytes>{Select(2)});
    ASSERT_TRUE(WaitForErr("quorvan-ctl: Com5: found\n", 2s)) << follow->Err();
    EXPECT_EQ(follow->Err(),
              "quorvan-ctl: Com3: no such port; trying again every 3 s\n"
              "quorvan-ctl: Com5: found\n");

    // A port named is kept to: no scan finds the switch elsewhere.
    follow->Signal(SIGINT);
    follow->Wait(5s);
    const std::size_t seen = second.RequestCount();
    StartFollow();
    ASSERT_TRUE(WaitForErr("quorvan-ctl: Com3: no such port; trying again every 3 s", 5s))
        << follow->Err();
    EXPECT_EQ(second.RequestCount(), seen);
}

TEST_F(CtlFollow, ASelectTheSwitchDidNotTakeIsSentAgainUntilItHolds) {
    auto& sw = AddSwitch(3, Station());  // on antenna 3
    sim::Faults f;
    // Every frame answered as a band map read is: the read works, the select acts on nothing.
    f.reply = Bytes{0xFA, 0x62, 0x11, 0x22, 0x33, 0x44, 0x44, 0x03};
    sw.SetFaults(f);
    Tune(7'100'000);
    StartFollow();
    ASSERT_TRUE(WaitForSelects(sw, 3, 5s)) << follow->Out();  // again at each poll
    EXPECT_EQ(follow->Out().find("antenna 2"), std::string::npos) << follow->Out();
    sw.SetFaults({});
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n", 3s)) << follow->Out();
    EXPECT_EQ(sw.State().modeCode, 2);
    const std::size_t sent = Selects(sw).size();
    std::this_thread::sleep_for(1200ms);  // it holds: nothing more is sent
    EXPECT_EQ(Selects(sw).size(), sent);
    EXPECT_EQ(follow->Err(),
              "quorvan-ctl: Com3: 7100 kHz 40M: the switch answered, but its status shows Ant 3, "
              "not Ant 2; trying again\n");
}

TEST_F(CtlFollow, OutputThatCannotBeWrittenEndsIt) {
    AddSwitch(3);
    Tune(7'100'000);
    follow = std::make_unique<Process>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >/dev/full", QUORVAN_CTL, "follow",
                                 "--rig", rig.Address()},
        Env({{"QUORVAN_PORT", "Com3"}}));
    EXPECT_EQ(follow->Wait(5s), 6);
    EXPECT_EQ(follow->Err(), "quorvan-ctl: cannot write the output: No space left on device\n");
    follow.reset();  // it has ended
}

TEST_F(CtlFollow, AnAntennasNameStandsBesideItsNumber) {
    AddSwitch(3);
    const std::string names = (Dir() / "antennas").string();
    std::ofstream(names) << "3 = 20m Yagi\n";
    Tune(14'074'000);
    StartFollow({"--names", names});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3 (20m Yagi)\n", 5s)) << follow->Out();
    Tune(7'100'000);
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n", 5s)) << follow->Out();
}

}  // namespace
}  // namespace ctltest
