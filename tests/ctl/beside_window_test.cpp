// quorvan-ctl and the real window (on Qt's offscreen platform) working the same switch at once:
// each waits while the other holds the port for an exchange, neither fails.
#include <algorithm>

#include "dialog_fixture.h"
#include "process.h"

using namespace std::chrono_literals;

namespace {

class CtlBesideWindow : public dialogtest::DialogTest {
  protected:
    // Runs the client to its end while the window goes on polling.
    ctltest::Result Ctl(const std::vector<std::string>& args) {
        ctltest::Process p(QUORVAN_CTL, args, {{"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
        const auto start = std::chrono::steady_clock::now();
        testsupport::RunEventLoopUntil([&] { return !p.Running(); }, 20s);
        ctltest::Result r;
        r.exitCode = p.Wait(1s).value_or(-1);
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
        r.out = p.Out();
        r.err = p.Err();
        return r;
    }
};

TEST_F(CtlBesideWindow, BothWorkTheSwitchAtOnce) {
    auto& sw = AddSwitch(3);
    sim::Faults slow;
    slow.delayMs = 150;  // each exchange holds its port a while, so the two meet
    sw.SetFaults(slow);
    Link(3);
    testsupport::BoxCloser closer;
    int ticks = 0;
    dlg->afterTick = [&] { ++ticks; };

    for (int i = 0; i < 10; ++i) {
        const ctltest::Result r = Ctl({"status"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("switch=On ", 0), 0u) << r.out;
        EXPECT_LT(r.ms, 3000);
    }
    const ctltest::Result map = Ctl({"map"});
    EXPECT_EQ(map.exitCode, 0) << map.err;

    // A command from the client shows in the window at its next tick.
    const ctltest::Result select = Ctl({"select", "2"});
    EXPECT_EQ(select.exitCode, 0) << select.err;
    EXPECT_TRUE(testsupport::RunEventLoopUntil([&] { return Mode() == 1; }, 3s));
    EXPECT_EQ(Indicator(), 1);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");

    // The window went on polling all along and had nothing to say.
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(closer.Boxes().empty()) << closer.Boxes()[0].text.toStdString();
}

}  // namespace
