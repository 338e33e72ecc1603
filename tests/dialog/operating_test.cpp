// Operating the switch through the real dialog: discovery, the command sequence, the status poll
// and the commands, against simulated switches on pseudo-terminals.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxskin.h"
#include "dialog_fixture.h"
#include "serial_testing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace dialogtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kProbe = {0xFA, 0x78, 0, 0, 0, 0, 0, 0};
const Bytes kRead = {0xFA, 0x62, 0, 0, 0, 0, 0, 0};
const Bytes kStatus = {0xFB};

std::vector<Bytes> Wire(const sim::SimulatedSwitch& s) {
    std::vector<Bytes> out;
    for (const auto& r : s.Requests()) {
        out.push_back(r.bytes);
    }
    return out;
}

std::size_t StatusQueries(const sim::SimulatedSwitch& s) {
    const auto wire = Wire(s);
    return static_cast<std::size_t>(std::count(wire.begin(), wire.end(), kStatus));
}

sim::Faults Garbage() {
    sim::Faults f;
    f.garbage = true;  // answers at once, but never as the switch
    return f;
}

// Paints of a label, with what it showed, in order.
class PaintLog : public QObject {
  public:
    explicit PaintLog(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            paints.push_back({Clock::now(), label_->text().toStdString()});
        }
        return false;
    }
    std::vector<std::pair<Clock::time_point, std::string>> paints;

  private:
    QLabel* label_;
};

using Operating = DialogTest;

// ---- Discovery ---------------------------------------------------------------------------------

TEST_F(Operating, FindsTheSwitchOnCom3AfterCom1AndCom2Fail) {
    auto& com2 = AddSwitch(2);
    com2.SetFaults(Garbage());
    auto& sw = AddSwitch(3);
    sim::SwitchState state;
    const BandMap map = {3, 2, 1, 0, 3, 2, 1, 0, 1, 2};
    state.packedMap = Packed(map);
    state.modeCode = 5;  // disconnect all
    sw.SetState(state);

    PaintLog portPaints(qobject_cast<QLabel*>(testsupport::ControlWidgetById(*dlg, IDC_PORT_TEXT)));
    Link(3);

    // "Searching" was on the screen before the first probe went out.
    ASSERT_EQ(com2.RequestCount(), 1u);
    const auto firstProbe = com2.Requests()[0].when;
    ASSERT_FALSE(portPaints.paints.empty());
    auto searching = std::find_if(portPaints.paints.begin(), portPaints.paints.end(),
                                  [](const auto& p) { return p.second == "Searching"; });
    ASSERT_NE(searching, portPaints.paints.end());
    EXPECT_LT(searching->first, firstProbe);
    EXPECT_EQ(Wire(com2), std::vector<Bytes>{kProbe});

    // The probe, then the band map read; the rows and mode show the switch's map.
    EXPECT_EQ(Wire(sw), (std::vector<Bytes>{kProbe, kRead}));
    EXPECT_EQ(dlg->m_strPortName, "Com3");
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), map[r]) << r;
    }
    EXPECT_EQ(Mode(), 4);
    EXPECT_EQ(afx::LiveTimerCount(dlg->m_hWnd), 1u);

    // And the poll follows, every 500 ms.
    ASSERT_TRUE(testsupport::RunEventLoopUntil([&] { return sw.RequestCount() >= 4; }, 2500ms));
    const auto requests = sw.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[2].bytes, kStatus);
    EXPECT_EQ(requests[3].bytes, kStatus);
    const auto gap = requests[3].when - requests[2].when;
    EXPECT_GE(gap, 450ms);
    EXPECT_LT(gap, 1500ms);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
}

TEST_F(Operating, OfTwoSwitchesTheLowerPortWinsAndTheUpperIsNeverProbed) {
    auto& low = AddSwitch(2);
    auto& high = AddSwitch(5);
    Link(2);
    EXPECT_EQ(Wire(low), (std::vector<Bytes>{kProbe, kRead}));
    EXPECT_EQ(high.RequestCount(), 0u);
}

TEST_F(Operating, NoSwitchAnywhere) {
    for (int n = 1; n <= 16; ++n) {
        AddSwitch(n).SetFaults(Garbage());
    }
    AddSwitch(17);  // a switch above Com16 is never looked at
    dlg->m_nMode = 3;
    dlg->m_nBandAntenna[4] = 2;
    {
        testsupport::BoxCloser closer;
        Click(IDC_AUTO_PORT);
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_EQ(closer.Boxes()[0].text, "Com port not found");
        EXPECT_EQ(closer.Boxes()[0].caption, "dialog_operating_test");
    }
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(Wire(*switches[n]), std::vector<Bytes>{kProbe}) << "Com" << n;
    }
    EXPECT_EQ(switches[17]->RequestCount(), 0u);
    EXPECT_EQ(Text(IDC_USB_TEXT), "USB Idle");
    EXPECT_EQ(Text(IDC_PORT_TEXT), "--------");
    // The scan pushed the members as they stood; the failure leaves them so.
    EXPECT_EQ(Mode(), 3);
    EXPECT_EQ(Row(4), 2);
    EXPECT_EQ(Row(0), 0);
    // Not left on Com16, where nothing answered.
    EXPECT_TRUE(dlg->m_strPortName.IsEmpty());
    EXPECT_FALSE(g_bDeviceLinked);
    EXPECT_FALSE(g_bPollTimerRunning);
    EXPECT_EQ(afx::LiveTimerCount(), 0u);
}

TEST_F(Operating, AFailedRescanKeepsTheLinkedPortAndThePoll) {
    auto& sw = AddSwitch(3);
    Link(3);
    sw.SetFaults(Garbage());  // answers status, but no probe any more
    {
        testsupport::BoxCloser closer(700ms);  // ticks run while the box is up
        Click(IDC_AUTO_PORT);
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_EQ(closer.Boxes()[0].text, "Com port not found");
    }
    EXPECT_EQ(dlg->m_strPortName, "Com3");
    EXPECT_TRUE(g_bDeviceLinked);
    EXPECT_TRUE(g_bPollTimerRunning);
    EXPECT_GE(StatusQueries(sw), 1u);
    // Commands still go to the switch's port.
    sw.SetFaults({});
    sw.ClearRequests();
    Click(IDC_ANT2);
    EXPECT_EQ(Wire(sw), (std::vector<Bytes>{{0xFA, 0x41, 2, 0, 0, 0, 0, 0}}));
}

TEST_F(Operating, RediscoveryWhilePollingLeavesExactlyOneTimer) {
    auto& sw = AddSwitch(3);
    Link(3);
    testsupport::RunEventLoop(600ms);
    Link(3);
    EXPECT_EQ(afx::LiveTimerCount(), 1u);
    EXPECT_TRUE(g_bPollTimerRunning);
    const std::size_t before = StatusQueries(sw);
    testsupport::RunEventLoop(1100ms);
    const std::size_t polls = StatusQueries(sw) - before;
    EXPECT_GE(polls, 1u);
    EXPECT_LE(polls, 3u);  // one timer: about two in 1.1 s, not four
}

// ---- Refusals ----------------------------------------------------------------------------------

TEST_F(Operating, ACommandBeforeAnyDiscoverySendsNothing) {
    auto& sw = AddSwitch(3);
    testsupport::BoxCloser closer;
    Click(IDC_ANT3);
    ASSERT_EQ(closer.Boxes().size(), 1u);
    EXPECT_EQ(closer.Boxes()[0].text, "No USB communication");
    EXPECT_EQ(closer.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(closer.Boxes()[0].buttonCount, 1);
    EXPECT_EQ(Mode(), 2);
    EXPECT_EQ(dlg->m_nMode, 2);
    // The pull took the unselected rows in as -1.
    EXPECT_EQ(dlg->m_nBandAntenna, (BandMap{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(sw.RequestCount(), 0u);
    EXPECT_EQ(afx::LiveTimerCount(), 0u);
    EXPECT_FALSE(g_bPollTimerRunning);
}

TEST_F(Operating, SetupFailedWhenAnotherProgramHoldsThePort) {
    auto& sw = AddSwitch(3);
    Link(3);
    const int holder = open(sw.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    sw.ClearRequests();
    {
        testsupport::BoxCloser closer;
        Click(IDC_ANT4);
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_EQ(closer.Boxes()[0].text, "Setup failed");
    }
    EXPECT_EQ(Mode(), 3);  // stays on the click
    EXPECT_EQ(sw.RequestCount(), 0u);
    EXPECT_TRUE(g_bPollTimerRunning);
    EXPECT_EQ(afx::LiveTimerCount(), 1u);
    // A tick whose port does not open changes nothing.
    const std::string onoff = Text(IDC_ONOFF_TEXT);
    dlg->OnTimer(IDT_POLL);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), onoff);
    EXPECT_TRUE(g_bDeviceLinked);
    close(holder);
}

// ---- The status poll ---------------------------------------------------------------------------

TEST_F(Operating, StatusBytesReachTheDisplays) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();  // the ticks come from the test here

    // An empty field: unchanged by the tick.
    struct Case {
        int status;
        const char* onoff;
        std::optional<std::string> band;
        std::optional<std::string> power;
        std::optional<int> indicator;
        std::optional<int> mode;
        BOOL linked;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {0x00, "On", "--------", "Low", -1, 4, TRUE},
        {0x13, "On", "60M", "Normal", 0, 0, TRUE},
        {0x45, "On", "30M", "Normal", 3, 3, TRUE},
        {0x5A, "On", "10M", "Normal", -1, 4, TRUE},
        {0x61, "On", "160M", "Normal", none, 5, TRUE},
        {0x70, "On", "--------", "Low", none, -1, TRUE},
        {0x7B, "On", "--------", "Normal", none, -1, TRUE},  // band code 11: no band of ours
        {0x92, "On", "80M", "Normal", 0, none, TRUE},
        {0xFE, "On", "--------", "Normal", none, none, TRUE},
        {0xFF, "Off", none, none, none, none, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.status);
        // A known state before the tick.
        dlg->m_strBandText = "before";
        dlg->m_strPowerText = "before";
        dlg->m_strOnOffText = "before";
        dlg->m_nActiveAntenna = 1;
        dlg->m_nMode = 2;
        dlg->UpdateData(FALSE);
        g_bDeviceLinked = TRUE;

        sim::Faults f;
        f.statusOverride = static_cast<std::uint8_t>(c.status);
        sw.SetFaults(f);
        dlg->OnTimer(IDT_POLL);

        EXPECT_EQ(Text(IDC_ONOFF_TEXT), c.onoff);
        EXPECT_EQ(Text(IDC_BAND_TEXT), c.band.value_or("before"));
        EXPECT_EQ(Text(IDC_POWER_TEXT), c.power.value_or("before"));
        EXPECT_EQ(Indicator(), c.indicator.value_or(1));
        EXPECT_EQ(Mode(), c.mode.value_or(2));
        EXPECT_EQ(g_bDeviceLinked, c.linked);
    }
}

TEST_F(Operating, AnUnnamedBandAfterANamedOneShowsNoBand) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    sim::Faults f;
    for (const std::uint8_t status : {std::uint8_t{0x14}, std::uint8_t{0x1B}}) {
        f.statusOverride = status;
        sw.SetFaults(f);
        dlg->OnTimer(IDT_POLL);
    }
    EXPECT_EQ(Text(IDC_BAND_TEXT), "--------");
    EXPECT_EQ(Text(IDC_POWER_TEXT), "Normal");
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
}

TEST_F(Operating, ASilentSwitchIsOffAndRefusedUntilItAnswersAgain) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    sw.SetBand(4);
    dlg->OnTimer(IDT_POLL);
    ASSERT_EQ(Text(IDC_BAND_TEXT), "40M");

    sim::Faults silent;
    silent.silent = true;
    sw.SetFaults(silent);
    const auto start = Clock::now();
    dlg->OnTimer(IDT_POLL);
    EXPECT_GE(Clock::now() - start, 959ms);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "Off");
    EXPECT_EQ(Text(IDC_BAND_TEXT), "40M");
    EXPECT_FALSE(g_bDeviceLinked);
    // "USB Active" and the port stay: the loss shows in the poll's own displays.
    EXPECT_EQ(Text(IDC_USB_TEXT), "USB Active");

    sw.SetFaults({});
    sw.ClearRequests();
    {
        testsupport::BoxCloser closer;
        Click(IDC_ANT1);
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_EQ(closer.Boxes()[0].text, "No USB communication");
    }
    EXPECT_EQ(sw.RequestCount(), 0u);

    dlg->OnTimer(IDT_POLL);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
    EXPECT_TRUE(g_bDeviceLinked);
    sw.ClearRequests();
    Click(IDC_ANT1);
    EXPECT_EQ(Wire(sw), (std::vector<Bytes>{{0xFA, 0x41, 1, 0, 0, 0, 0, 0}}));
}

TEST_F(Operating, ASwitchUnpluggedWhileLinkedIsOffUntilItIsBack) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    sim::Faults f;
    f.statusOverride = 0x13;
    sw.SetFaults(f);
    dlg->OnTimer(IDT_POLL);
    sw.Unplug();
    {
        testsupport::BoxCloser closer;
        for (int i = 0; i < 3; ++i) {
            dlg->OnTimer(IDT_POLL);
        }
        EXPECT_TRUE(closer.Boxes().empty());
    }
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "Off");
    EXPECT_FALSE(g_bDeviceLinked);
    // What the switch last said stays: only its answering is known to have changed.
    EXPECT_EQ(Text(IDC_BAND_TEXT), "60M");
    EXPECT_EQ(Text(IDC_POWER_TEXT), "Normal");
    EXPECT_EQ(Indicator(), 0);

    sw.Replug();
    dlg->OnTimer(IDT_POLL);
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");
    EXPECT_TRUE(g_bDeviceLinked);
}

TEST_F(Operating, AnUnsavedBandRowSurvivesTheTicks) {
    auto& sw = AddSwitch(3);
    Link(3);
    Click(IDC_MAP_160M + 4 * 4 + 2);  // 30M on antenna 3
    const std::size_t before = StatusQueries(sw);
    testsupport::RunEventLoopUntil([&] { return StatusQueries(sw) >= before + 3; }, 3s);
    EXPECT_GE(StatusQueries(sw), before + 3);
    EXPECT_EQ(Row(4), 2);
    EXPECT_EQ(Row(5), 0);
}

// A tick inside the status query's write-failure box must leave that query its port.
TEST_F(Operating, ATickInsideTheStatusQueryBoxChangesNothing) {
    auto& sw = AddSwitch(3);
    Link(3);

    // Com3 becomes a line whose far end reads nothing: once its buffer is full, a write waits
    // out its time-out having sent no byte.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    char path[64];
    ASSERT_EQ(ttyname_r(slave, path, sizeof path), 0);
    std::filesystem::remove(PortDir() / "com3");
    std::filesystem::create_symlink(path, PortDir() / "com3");
    fcntl(slave, F_SETFL, O_NONBLOCK);
    // The kernel moves data on behind the scenes: fill until a whole round takes nothing.
    const std::vector<char> fill(4096, 0x55);
    for (bool took = true; took;) {
        took = false;
        while (write(slave, fill.data(), fill.size()) > 0) {
            took = true;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The status byte arrives while the box is up, for the suspended query to read afterwards;
    // the ticks after it find the switch again.
    QTimer::singleShot(900ms, [&] {
        const char status = 0x13;
        (void)!write(master, &status, 1);
        sw.PlaceInPortDir(PortDir().string(), 3);
    });
    sim::Faults f;
    f.statusOverride = 0x00;
    sw.SetFaults(f);

    std::vector<std::pair<std::string, std::string>> afterTicks;  // on/off and band, per tick
    dlg->afterTick = [&] { afterTicks.emplace_back(Text(IDC_ONOFF_TEXT), Text(IDC_BAND_TEXT)); };
    {
        testsupport::BoxCloser closer(1300ms);
        ASSERT_TRUE(testsupport::RunEventLoopUntil([&] { return !afterTicks.empty(); }, 4s));
        ASSERT_EQ(closer.Boxes().size(), 1u);
        EXPECT_TRUE(closer.Boxes()[0].text.startsWith(
            "Write of length query failed: RC=1, Bytes Written=0, Error="))
            << closer.Boxes()[0].text.toStdString();
    }
    dlg->StopPollTimer();
    dlg->afterTick = nullptr;
    EXPECT_GE(dlg->maxDepth, 2) << "no tick came inside the box";
    // The suspended query read the byte from its own port (the nested ticks changed nothing).
    EXPECT_EQ(afterTicks[0], (std::pair<std::string, std::string>{"On", "60M"}));
    EXPECT_EQ(winapi::OpenHandleCount(), 0u);
    close(master);
    close(slave);
}

// ---- Commands ----------------------------------------------------------------------------------

TEST_F(Operating, EveryModeRadioSendsItsFrame) {
    auto& sw = AddSwitch(3);
    Link(3);
    const std::pair<int, Bytes> cases[] = {
        {IDC_ANT2, {0xFA, 0x41, 2, 0, 0, 0, 0, 0}},
        {IDC_ANT2, {0xFA, 0x41, 2, 0, 0, 0, 0, 0}},  // again, on the selected radio
        {IDC_ANT1, {0xFA, 0x41, 1, 0, 0, 0, 0, 0}},
        {IDC_ANT3, {0xFA, 0x41, 3, 0, 0, 0, 0, 0}},
        {IDC_ANT4, {0xFA, 0x41, 4, 0, 0, 0, 0, 0}},
        {IDC_DISCONNECT_ALL, {0xFA, 0x41, 0, 0, 0, 0, 0, 0}},
        {IDC_BAND_CONTROL, {0xFA, 0x43, 0, 0, 0, 0, 0, 6}},
    };
    testsupport::BoxCloser closer;
    for (const auto& [id, frame] : cases) {
        SCOPED_TRACE(id);
        sw.ClearRequests();
        Click(id);
        EXPECT_EQ(Wire(sw), std::vector<Bytes>{frame});
        EXPECT_EQ(dlg->m_nMode, id - IDC_ANT1);
        EXPECT_EQ(afx::LiveTimerCount(), 1u);
        EXPECT_TRUE(g_bPollTimerRunning);
    }
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_EQ(sw.State().modeCode, 6);
}

TEST_F(Operating, SaveStoresTheMapAndShowsWhatTheSwitchSendsBack) {
    auto& sw = AddSwitch(3);
    Link(3);
    const BandMap map = {0, 1, 2, 3, 3, 2, 1, 0, 2, 2};
    for (int r = 0; r < kBandCount; ++r) {
        Click(IDC_MAP_160M + 4 * r + map[r]);
    }
    Click(IDC_ANT4);
    sw.ClearRequests();
    testsupport::BoxCloser closer;
    Click(IDC_SAVE);
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_EQ(Wire(sw), (std::vector<Bytes>{{0xFA, 0x42, 0x12, 0x34, 0x43, 0x21, 0x33, 0x04}}));
    EXPECT_EQ(sw.State().packedMap, Packed(map));
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), map[r]) << r;
    }
    EXPECT_EQ(Mode(), 3);
    EXPECT_EQ(afx::LiveTimerCount(), 1u);
}

// Rows with no selection: the discovery's band map read failed (the rows kept their empty look).
class EmptyRows : public Operating {
  protected:
    void LinkWithFailedMapRead() {
        auto& sw = AddSwitch(3);
        testsupport::BoxCloser closer;
        Click(IDC_ANT2);  // before discovery: refused, and the pull empties the rows
        sw.OnRequest([&sw](const sim::Request& r) {
            if (r.bytes == kProbe) {
                sim::Faults f;
                f.silent = true;
                sw.SetFaults(f);
            }
        });
        Click(IDC_AUTO_PORT);
        sw.OnRequest({});
        ASSERT_EQ(closer.Boxes().size(), 2u);
        EXPECT_EQ(closer.Boxes()[1].text.left(20), "Read length failed: ");
        sw.SetFaults({});
    }
};

TEST_F(EmptyRows, AFailedMapReadIsNotShownAsTheSwitchsMap) {
    LinkWithFailedMapRead();
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), -1) << r;
    }
    EXPECT_EQ(Mode(), 1);
    EXPECT_TRUE(g_bDeviceLinked);
}

TEST_F(EmptyRows, SaveWithEmptyRowsShowsTheSwitchsAnswer) {
    LinkWithFailedMapRead();
    auto& sw = *switches[3];
    Click(IDC_MAP_160M + 4 * 2 + 3);  // 60M on antenna 4, the rest empty
    sw.ClearRequests();
    Click(IDC_SAVE);
    EXPECT_EQ(Wire(sw), (std::vector<Bytes>{{0xFA, 0x42, 0x00, 0x40, 0, 0, 0, 0x02}}));
    // The switch sends back zero nibbles, which read as antenna 1.
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), r == 2 ? 3 : 0) << r;
    }
    EXPECT_EQ(Mode(), 1);
}

TEST_F(EmptyRows, SaveWithNoAnswerKeepsWhatTheRowsShowed) {
    LinkWithFailedMapRead();
    auto& sw = *switches[3];
    Click(IDC_MAP_160M + 4 * 2 + 3);
    sim::Faults silent;
    silent.silent = true;
    sw.SetFaults(silent);
    testsupport::BoxCloser closer;
    Click(IDC_SAVE);
    ASSERT_EQ(closer.Boxes().size(), 1u);
    EXPECT_EQ(closer.Boxes()[0].text.left(36), "Read length failed: RC=1 Bytes read=");
    // Not the map that was sent with every empty row turned into antenna 1.
    for (int r = 0; r < kBandCount; ++r) {
        EXPECT_EQ(Row(r), r == 2 ? 3 : -1) << r;
    }
    EXPECT_EQ(Mode(), 1);
}

TEST_F(Operating, AShortAnswerKeepsTheRowsAndIsReported) {
    auto& sw = AddSwitch(3);
    Link(3);
    sim::SwitchState s;
    s.packedMap = {0x24, 0x31, 0x44, 0x44, 0x44};
    s.modeCode = 4;
    sw.SetState(s);
    sim::Faults f;
    f.answerBytes = 4;
    sw.SetFaults(f);
    const auto rowsBefore = std::array{Row(0), Row(1), Row(2), Row(3), Row(4), Row(9)};
    const int modeBefore = Mode();
    testsupport::BoxCloser closer;
    dlg->ReadBandMap();
    ASSERT_EQ(closer.Boxes().size(), 1u);
    EXPECT_EQ(closer.Boxes()[0].text, "Read length failed: RC=1 Bytes read=4, Error=0 ");
    EXPECT_EQ((std::array{Row(0), Row(1), Row(2), Row(3), Row(4), Row(9)}), rowsBefore);
    EXPECT_EQ(Mode(), modeBefore);
}

// Whatever comes back that is not a whole answer to the store is not the switch's map: the rows
// keep the operator's choice (so a second Save does not store antenna 1 everywhere) and the
// operator is told.
TEST_F(Operating, OnlyAWholeAnswerToSaveReplacesTheRows) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    const BandMap map = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    for (int r = 0; r < kBandCount; ++r) {
        Click(IDC_MAP_160M + 4 * r + map[r]);
    }
    Click(IDC_ANT3);
    struct Case {
        const char* what;
        sim::Faults faults;
        std::string message;  // the whole text, or its start when it ends in '*'
    };
    const auto faults = [](auto set) {
        sim::Faults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"one byte", faults([](sim::Faults& f) { f.answerBytes = 1; }),
         "Read length failed: RC=1 Bytes read=1, Error=0 "},
        {"four bytes", faults([](sim::Faults& f) { f.answerBytes = 4; }),
         "Read length failed: RC=1 Bytes read=4, Error=0 "},
        {"garbage", faults([](sim::Faults& f) { f.garbage = true; }), "Read answer failed: *"},
        {"no frame start", faults([](sim::Faults& f) {
             f.reply = std::vector<std::uint8_t>{0xFF, 0x42, 0x11, 0x11, 0x11, 0x11, 0x11, 0x01};
         }),
         "Read answer failed: Start=FF Command=42, Expected=FA 42"},
        {"another command's answer", faults([](sim::Faults& f) {
             f.reply = std::vector<std::uint8_t>{0xFA, 0x62, 0x11, 0x11, 0x11, 0x11, 0x11, 0x01};
         }),
         "Read answer failed: Start=FA Command=62, Expected=FA 42"},
        // Last: the rest of its answer trickles on after the port is closed. The gap is the
        // 50 ms interval time-out and 200 ms more, which a loaded machine keeps.
        {"a byte every 250 ms", faults([](sim::Faults& f) { f.byteGapMs = 250; }),
         "Read length failed: RC=1 Bytes read=1, Error=0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sw.SetFaults(c.faults);
        testsupport::BoxCloser closer;
        Click(IDC_SAVE);
        ASSERT_EQ(closer.Boxes().size(), 1u);
        const std::string text = closer.Boxes()[0].text.toStdString();
        if (c.message.back() == '*') {
            EXPECT_EQ(text.substr(0, c.message.size() - 1),
                      c.message.substr(0, c.message.size() - 1));
        } else {
            EXPECT_EQ(text, c.message);
        }
        for (int r = 0; r < kBandCount; ++r) {
            EXPECT_EQ(Row(r), map[r]) << r;
        }
        EXPECT_EQ(Mode(), 2);
    }
    // The mode commands take no answer in, so a short one is no news to them.
    sim::Faults shortAnswer;
    shortAnswer.answerBytes = 1;
    sw.SetFaults(shortAnswer);
    testsupport::BoxCloser closer;
    Click(IDC_ANT2);
    EXPECT_TRUE(closer.Boxes().empty());
}

TEST_F(Operating, NoTickFallsBetweenStoppingAndStartingThePoll) {
    auto& sw = AddSwitch(3);
    Link(3);
    sim::Faults slow;
    slow.delayMs = 700;  // more than a poll period
    sw.SetFaults(slow);
    sw.ClearRequests();
    Click(IDC_ANT2);
    const auto handlerEnd = Clock::now();
    sw.SetFaults({});
    testsupport::RunEventLoopUntil([&] { return StatusQueries(sw) >= 1; }, 3s);
    const auto requests = sw.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, (Bytes{0xFA, 0x41, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(requests[1].bytes, kStatus);
    // The next poll is the restarted timer's first tick, a period after the command.
    EXPECT_GE(requests[1].when, handlerEnd + 450ms);
    EXPECT_GE(requests[1].when - requests[0].when, 1100ms);
}

TEST_F(Operating, NothingLeaksOverManyTicksCommandsAndScans) {
    auto& sw = AddSwitch(3);
    Link(3);
    dlg->StopPollTimer();
    for (int i = 0; i < 1000; ++i) {
        dlg->OnTimer(IDT_POLL);
    }
    const int commands[] = {IDC_ANT1,           IDC_ANT2,         IDC_ANT3, IDC_ANT4,
                            IDC_DISCONNECT_ALL, IDC_BAND_CONTROL, IDC_SAVE};
    testsupport::BoxCloser closer;
    for (int i = 0; i < 100; ++i) {
        Click(commands[i % 7]);
        if (i % 10 == 0) {
            Click(IDC_AUTO_PORT);
        }
    }
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_GE(StatusQueries(sw), 1000u);
    EXPECT_EQ(winapi::OpenHandleCount(), 0u);
    EXPECT_EQ(afx::LiveTimerCount(), 1u);
    EXPECT_TRUE(g_bPollTimerRunning);
}

}  // namespace
}  // namespace dialogtest
