// quorvan-ctl's scan for the switch over many ports: silent ports probed side by side, the port
// taken the one a scan port by port would take (two switches, two names of one switch, a port
// another program holds), and the line it says on a terminal while it looks.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ctl_fixture.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

const Bytes kProbe = {0xFA, 0x78, 0, 0, 0, 0, 0, 0};
// A silent port's probe: its write and the read's time-out (1031 ms).
constexpr double kTimeOutMs = 1000;

sim::Faults Silent() {
    sim::Faults f;
    f.silent = true;
    return f;
}

class CtlScan : public CtlTest {
  protected:
    // Silent switches on Com1 to ComN.
    void SilentUpTo(int n) {
        for (int i = 1; i <= n; ++i) {
            AddSwitch(i).SetFaults(Silent());
        }
    }
    // Each port was probed once, as one scan step, and nothing else was sent.
    void ExpectOneProbeEach() {
        for (const auto& [n, sw] : switches) {
            EXPECT_EQ(HexFrames(Wire(*sw)), HexFrames({kProbe})) << "Com" << n;
        }
    }
};

TEST_F(CtlScan, SilentPortsCostOneTimeOutInAllNotOneEach) {
    SilentUpTo(15);
    AddSwitch(16);
    const std::filesystem::path trace = Dir() / "trace.log";
    const Result r = Ctl({"find"}, {{"QUORVAN_TRACE", trace.string()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Com16\n");
    EXPECT_EQ(r.err, "");  // not a terminal: nothing said while it looks
    // Com1 to Com15 cannot be known silent sooner; port by port it took some 16 s.
    EXPECT_GT(r.ms, kTimeOutMs);
    EXPECT_LT(r.ms, 8000);
    ExpectOneProbeEach();
    // The trace's line of each probe names its own port, though the probes went side by side.
    std::map<int, std::string> traced;
    std::ifstream in(trace);
    const std::regex probe(
        " quorvan-ctl Com(\\d+) sent FA 78 00 00 00 00 00 00 received (.*) "
        "\\d+\\.\\d ms",
        std::regex::icase);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" open failed, ") != std::string::npos) {
            continue;  // Wine's COM20, with nothing behind it
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, probe)) << line;
        EXPECT_TRUE(traced.emplace(std::stoi(m[1]), m[2]).second) << line;
    }
    if (WineRunner().empty()) {
        EXPECT_EQ(traced.size(), 16U);  // Wine's prefix has COM17 (the machine's ttyS0) too
    }
    for (int n = 1; n <= 15; ++n) {
        EXPECT_EQ(traced[n], "- no answer") << "Com" << n;
    }
    EXPECT_EQ(traced[16], "FA 78 51 56 01 00 00 00 answered");

    // Nothing answers: the same summary and exit code as port by port. Wine's prefix has COM17
    // and COM20 too.
    switches.erase(16);
    const Result none = Ctl({"status"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(none.err, WineRunner().empty()
                            ? "quorvan-ctl: no switch found on Com1 to Com16\n"
                            : "quorvan-ctl: no switch found on Com1 to Com17, Com20\n");
    EXPECT_GT(none.ms, kTimeOutMs);
    EXPECT_LT(none.ms, 8000);
}

// Of two switches the lower is taken, and the higher one's probe leaves it as it was.
TEST_F(CtlScan, OfTwoSwitchesTheLowerWinsAndTheOtherIsLeftAsItWas) {
    struct Case {
        int silent;  // silent ports below the switches: the rest are then probed side by side
        int lower;
        int higher;
    };
    for (const Case c : {Case{0, 3, 7}, Case{4, 6, 9}, Case{2, 5, 12}}) {
        SCOPED_TRACE(::testing::Message() << c.silent << " silent, switches on Com" << c.lower
                                          << " and Com" << c.higher);
        switches.clear();
        SilentUpTo(c.silent);
        AddSwitch(c.lower);
        sim::SwitchState other = Station();
        other.modeCode = 6;
        auto& second = AddSwitch(c.higher, other);
        const Result r = Ctl({"select", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(switches.at(c.lower)->State().modeCode, 1);
        EXPECT_EQ(second.State().modeCode, 6);
        EXPECT_EQ(second.State().packedMap, other.packedMap);
        const auto wire = HexFrames(Wire(second));
        EXPECT_LE(wire.size(), 1U);
        if (!wire.empty()) {
            EXPECT_EQ(wire[0], Hex(kProbe));
        }
    }
}

// Two names that lead to one switch are one port: never probed at once, so that neither finds
// the other busy, and the first name is the one taken.
TEST_F(CtlScan, TwoNamesOfOneSwitchAreProbedInTurn) {
    if (!WineRunner().empty()) {
        GTEST_SKIP() << "Linux's port folder";
    }
    SilentUpTo(3);
    auto& sw = AddSwitch(5);
    std::filesystem::create_symlink(sw.TtyPath(), Dir() / "com4");
    const Result r = Ctl({"find"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Com4\n");
    EXPECT_EQ(r.err, "");
}

// A port that another program holds does not hold up a switch found on another port, and when
// none answers it is waited for as before.
TEST_F(CtlScan, APortHeldByAnotherProgram) {
    if (!WineRunner().empty()) {
        GTEST_SKIP() << "Wine does not make a port exclusive";
    }
    SilentUpTo(1);
    auto& held = AddSwitch(2);
    AddSwitch(5);
    {
        Holder holder(held.TtyPath());
        const Result r = Ctl({"find"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Com5\n");
        // Com1's time-out, and none of the 2 s that a held port is waited for.
        EXPECT_GT(r.ms, kTimeOutMs);
        EXPECT_LT(r.ms, 2800);
    }
    switches.erase(5);
    {
        Holder holder(held.TtyPath());
        const Result r = Ctl({"status"});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, "quorvan-ctl: no switch found on Com1 to Com16 (busy: Com2)\n");
        EXPECT_GT(r.ms, kTimeOutMs + 1900);
        EXPECT_LT(r.ms, 10000);
    }
    {
        // Let go within the wait: the switch behind it is found.
        auto holder = std::make_unique<Holder>(held.TtyPath());
        std::thread release([&] {
            std::this_thread::sleep_for(1500ms);
            holder->Release();
        });
        const Result r = Ctl({"find"});
        release.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Com2\n");
    }
}

// stderr on a terminal: a scan longer than a second says what it does, on one line.
TEST_F(CtlScan, OnATerminalASlowScanSaysWhereItLooks) {
    if (!WineRunner().empty()) {
        GTEST_SKIP() << "a Linux terminal";
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string tty = ptsname(master);
    // Read on: a terminal that fills up would hold the program's writes.
    std::string seen;
    std::thread reader([&] {
        char buf[256];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
            seen.append(buf, static_cast<std::size_t>(n));
        }
    });
    // Open between the runs too: a terminal that nobody has open ends the reader.
    const int keep = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    const auto onTerminal = [&](const std::string& args) {
        return ctltest::Run("/bin/sh", {"-c", "exec \"$0\" " + args + " 2>" + tty, QUORVAN_CTL},
                            Env());
    };
    SilentUpTo(2);
    sim::SimulatedSwitch extra;  // beyond the table
    extra.SetFaults(Silent());
    std::filesystem::create_symlink(extra.TtyPath(), Dir() / "ttyUSB20");
    const Result slow = onTerminal("find");
    EXPECT_EQ(slow.exitCode, 3);
    AddSwitch(1);
    const Result fast = onTerminal("find");
    EXPECT_EQ(fast.exitCode, 0);
    EXPECT_EQ(fast.out, "Com1\n");
    close(keep);
    reader.join();
    close(master);
    EXPECT_EQ(seen, "quorvan-ctl: looking for the switch on Com1 to Com16, " +
                        (Dir() / "ttyUSB20").string() +
                        " ...\r\nquorvan-ctl: no switch found on Com1 to Com16, " +
                        (Dir() / "ttyUSB20").string() + "\r\n");
}

}  // namespace
}  // namespace ctltest
