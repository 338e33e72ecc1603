// Answers that come late or in pieces, in the real dialog: what reaches the port after its own
// exchange has ended is never shown as the switch's answer to the next one, and no exchange
// leaves bytes behind in the port.

#include <thread>

#include "dialog_fixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace dialogtest {
namespace {

bool WaitUntilWaiting(const sim::SimulatedSwitch& sw, int n, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (sw.BytesWaiting() < n) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

sim::Faults Delay(int ms) {
    sim::Faults f;
    f.delayMs = ms;
    return f;
}

using LateAnswers = DialogTest;

// A select whose answer comes after its read has timed out, and at once a tick whose own answer
// is slow: the select's answer reaches the tick's read with the status byte behind it.
TEST_F(LateAnswers, ALateSelectAnswerIsNoStatus) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    sw.SetBand(6);
    dlg->OnTimer(IDT_POLL);
    ASSERT_EQ(Text(IDC_BAND_TEXT), "20M");

    sw.SetFaults(Delay(1500));
    {
        testsupport::BoxCloser closer;
        Click(IDC_ANT2);
        dlg->StopPollTimer();
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_TRUE(closer.Boxes()[0].text.startsWith("Read length failed: RC=1 Bytes read=0"));
    }
    sw.SetFaults(Delay(200));
    {
        testsupport::BoxCloser closer;
        dlg->OnTimer(IDT_POLL);
        EXPECT_TRUE(closer.Boxes().empty());
    }
    // As a tick without an answer; not band 10M from the select answer's FA.
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "Off");
    EXPECT_EQ(Text(IDC_BAND_TEXT), "20M");
    EXPECT_FALSE(g_bDeviceLinked);
    EXPECT_EQ(sw.BytesWaiting(), 0) << "the rest was left in the port";

    sw.SetFaults({});
    dlg->OnTimer(IDT_POLL);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
    EXPECT_EQ(Text(IDC_BAND_TEXT), "20M");
    EXPECT_EQ(Indicator(), 1);  // antenna 2, from the select the switch did carry out
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

// A Save whose answer comes late, then another Save: the second one's read gets the first one's
// answer, with its own behind it. That is no answer to the second store, whose map the rows keep.
TEST_F(LateAnswers, ALateStoreAnswerIsNotTheNextStoresMap) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    Click(IDC_MAP_160M + 0);  // 160M on antenna 1
    sw.SetFaults(Delay(1300));
    {
        testsupport::BoxCloser closer;
        Click(IDC_SAVE);
        dlg->StopPollTimer();
        ASSERT_EQ(closer.Boxes().size(), 1u);
    }
    sw.SetFaults({});
    Click(IDC_MAP_160M + 3);  // and now on antenna 4
    testsupport::BoxCloser closer;
    Click(IDC_SAVE);
    dlg->StopPollTimer();
    ASSERT_EQ(closer.Boxes().size(), 1u);
    EXPECT_EQ(closer.Boxes()[0].text.toStdString(),
              "Read length failed: RC=1 Bytes read=16, Error=0 ");
    EXPECT_EQ(Row(0), 3) << "the first store's answer was shown as the switch's map";
    EXPECT_EQ(sw.State().packedMap[0] >> 4, 4);
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

// The rest of an answer cut off by the interval time-out trickles into the closed port; the
// next tick drops it before it asks.
TEST_F(LateAnswers, TheRestOfACutOffAnswerIsDropped) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    sw.SetBand(4);
    sim::Faults trickle;
    // 200 ms past the interval time-out: the read takes one byte, also on a loaded machine.
    trickle.byteGapMs = 250;
    sw.SetFaults(trickle);
    {
        testsupport::BoxCloser closer;
        Click(IDC_ANT3);  // one byte within the interval: an answer to a command
        dlg->StopPollTimer();
        EXPECT_TRUE(closer.Boxes().empty());
    }
    ASSERT_TRUE(WaitUntilWaiting(sw, 7, 5s));
    sw.SetFaults({});
    dlg->OnTimer(IDT_POLL);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
    EXPECT_EQ(Text(IDC_BAND_TEXT), "40M");
    EXPECT_EQ(Indicator(), 2);
    EXPECT_EQ(sw.BytesWaiting(), 0);
}

}  // namespace
}  // namespace dialogtest
