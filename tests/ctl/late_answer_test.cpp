// quorvan-ctl against a switch whose answers come late or in pieces: what reaches the port after
// one command's exchange has ended is never reported as the next command's answer, and no
// exchange leaves bytes behind in the port.

#include <thread>

#include "ctl_fixture.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

sim::Faults Held() {
    sim::Faults f;
    f.holdAnswers = true;
    return f;
}

const std::map<std::string, std::string> kCom3 = {{"QUORVAN_PORT", "Com3"}};
const char* const kStationStatus =
    "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n";

using CtlLateAnswers = CtlTest;

// A select answered after its read has timed out, once `status` asks: the select's answer
// reaches the status read with the status's own behind it.
TEST_F(CtlLateAnswers, ALateSelectAnswerIsNoStatus) {
    auto& sw = AddSwitch(3);
    sw.SetFaults(Held());
    const Result select = Ctl({"select", "3"}, kCom3);
    EXPECT_EQ(select.exitCode, 5);
    sw.SetFaults({});
    const Result status = Ctl({"status"}, kCom3);
    EXPECT_EQ(status.exitCode, 5);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, "quorvan-ctl: Com3: no answer from the switch\n");
    EXPECT_EQ(sw.BytesWaiting(), 0) << "the rest was left in the port";

    sw.SetFaults({});
    const Result again = Ctl({"status"}, kCom3);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, kStationStatus);
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

// A map read answered once the next one asks: the second read gets the first one's answer
// with its own behind it, which is no whole answer.
TEST_F(CtlLateAnswers, ALateMapAnswerIsNotTheNextOnesMap) {
    auto& sw = AddSwitch(3);
    sw.SetFaults(Held());
    EXPECT_EQ(Ctl({"map"}, kCom3).exitCode, 5);
    sw.SetFaults({});
    const Result map = Ctl({"map"}, kCom3);
    EXPECT_EQ(map.exitCode, 5);
    EXPECT_EQ(map.out, "");
    EXPECT_EQ(map.err,
              "quorvan-ctl: Com3: Read length failed: RC=1 Bytes read=16, Error=0 \n"
              "quorvan-ctl: Com3: no whole answer from the switch to the band map read\n");
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

// The rest of a map answer cut off by the interval time-out trickles into the closed port; the
// next command drops it before it asks. (A map read, since a select is followed by the status
// query that checks it, which the trickle would meet.)
TEST_F(CtlLateAnswers, TheRestOfACutOffAnswerIsDropped) {
    auto& sw = AddSwitch(3);
    sim::Faults trickle;
    // 200 ms past the interval time-out: the read takes one byte, also on a loaded machine.
    trickle.byteGapMs = 250;
    sw.SetFaults(trickle);
    EXPECT_EQ(Ctl({"map"}, kCom3).exitCode, 5);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (sw.BytesWaiting() < 7 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(sw.BytesWaiting(), 7);
    sw.SetFaults({});
    const Result status = Ctl({"status"}, kCom3);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.out, kStationStatus);
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

// The rest of a cut-off answer from a switch that answers slowly keeps coming after the purge
// before each request: a status read may meet a byte of it. A status is taken only when it is
// asked twice and both answers agree; the bytes of the map answer here differ from their
// neighbours (FA 62 12 34 43 21 00 03), so no two of them in a row pass for one status.
TEST_F(CtlLateAnswers, ALeftOverByteIsNoStatus) {
    sim::SwitchState state = Station();
    state.packedMap = {0x12, 0x34, 0x43, 0x21, 0x00};
    auto& sw = AddSwitch(3, state);
    sim::Faults trickle;
    trickle.byteGapMs = 300;
    sw.SetFaults(trickle);
    EXPECT_EQ(Ctl({"map"}, kCom3).exitCode, 5);
    sw.SetFaults({});
    int taken = 0;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const Result status = Ctl({"status"}, kCom3);
        if (status.exitCode == 0) {
            EXPECT_EQ(status.out, kStationStatus);
            ++taken;
        } else {
            EXPECT_EQ(status.exitCode, 5);
            EXPECT_EQ(status.out, "");
        }
    }
    // Once the rest has come and gone, the switch's own answers.
    EXPECT_GE(taken, 1);
    const Result last = Ctl({"status"}, kCom3);
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_EQ(last.out, kStationStatus);
}

}  // namespace
}  // namespace ctltest
