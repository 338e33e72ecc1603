// CComPort against the simulated switch on a real pseudo-terminal.
#include "comport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "afxskin.h"
#include "leak_check.h"
#include "messages.h"
#include "serial_testing.h"
#include "switch_sim.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int g_rxFlushes = 0;

}  // namespace

// Counts the receive-queue purges the serial layer makes, then does the real thing.
extern "C" int tcflush(int fd, int queue) {
    using Fn = int (*)(int, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "tcflush"));
    if (queue == TCIFLUSH || queue == TCIOFLUSH) {
        ++g_rxFlushes;
    }
    return real(fd, queue);
}

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvan-comport-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        fds_ = testsupport::OpenFdCount();
        locks_ = testsupport::HeldLockCount();
        simulator_ = std::make_unique<sim::SimulatedSwitch>();
        simulator_->PlaceInPortDir(dir_.string(), 3);
        setenv("QUORVAN_PORT_DIR", dir_.c_str(), 1);
        previous_ = SetDeviceMessagePresenter(
            [this](const CString& text) { boxes_.push_back(text.str()); });
    }

    void TearDown() override {
        simulator_.reset();
        EXPECT_EQ(testsupport::OpenFdCount(), fds_) << "a descriptor was left open";
        EXPECT_EQ(testsupport::HeldLockCount(), locks_) << "a lock was left held";
        EXPECT_EQ(winapi::OpenHandleCount(), 0u);
        SetDeviceMessagePresenter(previous_);
        unsetenv("QUORVAN_PORT_DIR");
        std::filesystem::remove_all(dir_);
    }

    void SetFaults(auto&& change) {
        sim::Faults f = simulator_->GetFaults();
        change(f);
        simulator_->SetFaults(f);
    }

    std::filesystem::path dir_;
    std::unique_ptr<sim::SimulatedSwitch> simulator_;
    std::vector<std::string> boxes_;
    DeviceMessagePresenter previous_;
    std::size_t fds_ = 0;
    std::size_t locks_ = 0;
};

TEST_F(ComPortTest, OpenConfiguresTheLineAndTheTimeouts) {
    CComPort port("Com3");
    EXPECT_FALSE(port.m_bOk);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.m_bOk);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(g_hComPort, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fAbortOnError, 1u);
    EXPECT_EQ(dcb.fOutxCtsFlow, port.m_dcb.fOutxCtsFlow);
    EXPECT_EQ(dcb.fOutX, port.m_dcb.fOutX);

    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(g_hComPort, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 50u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 950u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);

    // The kernel's view of the line.
    termios tio{};
    const int fd = open(simulator_->TtyPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {  // root can look while the port is held
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), B9600);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        close(fd);
    }
    port.Close();
}

TEST_F(ComPortTest, OpenFailsQuietlyWhereThereIsNoPort) {
    for (const char* name : {"Com4", "", "Com0", "Com17", "Com3/../com3", "COM"}) {
        CComPort port(name);
        EXPECT_FALSE(port.Open()) << name;
        EXPECT_FALSE(port.m_bOk) << name;
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, ExchangeWithAFullAnswer) {
    sim::SwitchState s;
    s.packedMap = {0x12, 0x34, 0x41, 0x23, 0x00};
    s.modeCode = 6;
    simulator_->SetState(s);

    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    CommandFrame frame = BuildReadBandMapFrame();
    EXPECT_TRUE(port.Exchange(frame));
    port.Close();

    EXPECT_EQ(frame, (CommandFrame{0xFA, 0x62, 0x12, 0x34, 0x41, 0x23, 0x00, 0x06}));
    EXPECT_TRUE(boxes_.empty());
    ASSERT_EQ(simulator_->RequestCount(), 1u);
    EXPECT_EQ(simulator_->Requests()[0].bytes,
              std::vector<std::uint8_t>({0xFA, 0x62, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ComPortTest, ShortAnswerEndsFiftyMillisecondsAfterItsLastByte) {
    sim::SwitchState s;
    s.packedMap = {0x24, 0x44, 0x44, 0x44, 0x44};
    simulator_->SetState(s);
    SetFaults([](sim::Faults& f) { f.answerBytes = 3; });

    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    CommandFrame frame = BuildReadBandMapFrame();
    const auto start = Clock::now();
    EXPECT_TRUE(port.Exchange(frame));
    const double took = Ms(Clock::now() - start);
    port.Close();

    EXPECT_EQ(frame, (CommandFrame{0xFA, 0x62, 0x24, 0, 0, 0, 0, 0}));
    EXPECT_GE(took, 49.0);
    EXPECT_LT(took, 500.0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, SilenceEndsAfterTheTotalTimeoutWithTheReadMessage) {
    SetFaults([](sim::Faults& f) { f.silent = true; });

    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    CommandFrame frame = BuildStoreBandMapFrame(BandMap{0, 1, 2, 3, -1, 0, 1, 2, 3, -1}, 3);
    const CommandFrame sent = frame;
    const auto start = Clock::now();
    EXPECT_FALSE(port.Exchange(frame));
    const double took = Ms(Clock::now() - start);
    port.Close();

    EXPECT_GE(took, 1029.0);
    EXPECT_LT(took, 2500.0);
    EXPECT_EQ(frame[0], NO_REPLY);
    EXPECT_TRUE(std::equal(frame.begin() + 1, frame.end(), sent.begin() + 1));
    ASSERT_EQ(boxes_.size(), 1u);
    // A time-out is no error of the read itself: RC=1, nothing read, and the code of the moment.
    EXPECT_EQ(boxes_[0].rfind("Read length failed: RC=1 Bytes read=0, Error=", 0), 0u) << boxes_[0];
    EXPECT_EQ(boxes_[0].back(), ' ');
}

TEST_F(ComPortTest, UnansweredStatusQueryPurgesAndShowsNothing) {
    SetFaults([](sim::Faults& f) { f.silent = true; });
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    const int flushesBefore = g_rxFlushes;
    const auto start = Clock::now();
    EXPECT_EQ(port.QueryStatus(), NO_REPLY);
    const double took = Ms(Clock::now() - start);
    EXPECT_EQ(g_rxFlushes, flushesBefore + 2);  // before the request, and after no answer
    port.Close();

    EXPECT_GE(took, 959.0);
    EXPECT_LT(took, 2500.0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, StatusAnswers) {
    simulator_->SetBand(6);
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.QueryStatus(), simulator_->StatusByte());
    port.Close();

    // 0xFF is an answer, though it reads like none: no purge after it, only the one before
    // every request.
    SetFaults([](sim::Faults& f) { f.statusFF = true; });
    ASSERT_TRUE(port.Open());
    const int flushesBefore = g_rxFlushes;
    EXPECT_EQ(port.QueryStatus(), 0xFF);
    EXPECT_EQ(g_rxFlushes, flushesBefore + 1);
    port.Close();
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, ALateAnswerDoesNotPassForTheNextOne) {
    SetFaults([](sim::Faults& f) {
        f.delayMs = 1100;
        f.statusOverride = 0x13;
    });
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.QueryStatus(), NO_REPLY);
    port.Close();
    std::this_thread::sleep_for(300ms);  // the late byte comes while the port is closed

    SetFaults([](sim::Faults& f) {
        f.delayMs = 0;
        f.statusOverride = 0x45;
    });
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.QueryStatus(), 0x45);
    port.Close();
}

// What waits in the receive queue of the open port: looked at without waiting.
DWORD Waiting() {
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_TRUE(ClearCommError(g_hComPort, &errors, &stat));
    return stat.cbInQue;
}

// A late status byte that is already waiting when the next request goes out, on the same open
// port (as when it comes while a slow adapter is still being set up): dropped, not taken.
TEST_F(ComPortTest, ALateAnswerWaitingWhenTheRequestGoesIsDropped) {
    SetFaults([](sim::Faults& f) {
        f.delayMs = 1100;
        f.statusOverride = 0x13;
    });
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.QueryStatus(), NO_REPLY);
    SetFaults([](sim::Faults& f) {
        f.delayMs = 0;
        f.statusOverride = 0x45;
    });
    const auto until = Clock::now() + 2s;
    while (Waiting() == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(Waiting(), 1u) << "the late byte did not come";
    EXPECT_EQ(port.QueryStatus(), 0x45);
    EXPECT_EQ(Waiting(), 0u);
    port.Close();
}

// The answer to an earlier request comes late (after its read has ended) and lands in the next
// exchange's read, with that exchange's own answer right behind it. What has more waiting behind
// it when it has been read is no answer: the queue is emptied and each operation fails as it
// does for a missing answer.
TEST_F(ComPortTest, AnAnswerWithMoreBehindItIsNone) {
    struct Case {
        const char* what;
        CommandFrame late;  // the request whose answer comes late
        std::function<void(CComPort&)> next;
    };
    const CommandFrame select = BuildSelectAntennaFrame(2);
    const CommandFrame read = BuildReadBandMapFrame();
    const std::string readFailed = "Read length failed: RC=1 Bytes read=16, Error=0 ";
    const Case cases[] = {
        {"status", select, [](CComPort& p) { EXPECT_EQ(p.QueryStatus(), NO_REPLY); }},
        {"command", select,
         [&](CComPort& p) {
             CommandFrame f = BuildBandControlFrame();
             EXPECT_FALSE(p.Exchange(f));
             CommandFrame sent = BuildBandControlFrame();
             sent[0] = NO_REPLY;
             EXPECT_EQ(f, sent);
             EXPECT_EQ(boxes_, std::vector<std::string>{readFailed});
         }},
        {"band-map read after a late band-map read", read,
         [&](CComPort& p) {
             CommandFrame f = BuildReadBandMapFrame();
             EXPECT_FALSE(p.ExchangeWhole(f));
             EXPECT_EQ(boxes_, std::vector<std::string>{readFailed});
         }},
        {"probe after a late probe", BuildProbeFrame(),
         [](CComPort& p) {
             p.Close();
             EXPECT_FALSE(p.Probe(3));
             ASSERT_TRUE(p.Open());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFaults([](sim::Faults& f) { f.delayMs = 1300; });
        CComPort port("Com3");
        ASSERT_TRUE(port.Open());
        CommandFrame late = c.late;
        EXPECT_FALSE(port.Exchange(late));
        port.Close();
        boxes_.clear();
        SetFaults([](sim::Faults& f) { f.delayMs = 0; });
        ASSERT_TRUE(port.Open());
        c.next(port);
        EXPECT_EQ(Waiting(), 0u) << "left in the queue";
        port.Close();
        boxes_.clear();
    }
    // And the switch is answered as itself again.
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.QueryStatus(), simulator_->StatusByte());
    port.Close();
}

// The presenter in force takes CComPort's messages for as long as it is set; without one they are
// a line on stderr that names the program, and never the framework's message box (a program
// beside the window has none: the window installs its own presenter).
TEST_F(ComPortTest, MessagesGoThroughThePresenterInForce) {
    SetFaults(
        [](sim::Faults& f) { f.reply = std::vector<std::uint8_t>{0xFA, 0x99, 0, 0, 0, 0, 0, 0}; });
    const std::string foreign = "Read answer failed: Start=FA Command=99, Expected=FA 62";
    CComPort port("Com3");
    const auto exchange = [&] {
        ASSERT_TRUE(port.Open());
        CommandFrame f = BuildReadBandMapFrame();
        EXPECT_FALSE(port.ExchangeWhole(f));
        port.Close();
    };
    std::vector<std::string> presented;
    {
        const ScopedDeviceMessagePresenter scope(
            [&](const CString& text) { presented.push_back(text.str()); });
        exchange();
        {
            const ScopedDeviceMessagePresenter quiet([](const CString&) {});
            exchange();
        }
        exchange();
    }
    EXPECT_EQ(presented, (std::vector<std::string>{foreign, foreign}));
    EXPECT_TRUE(boxes_.empty());
    exchange();
    EXPECT_EQ(boxes_, std::vector<std::string>{foreign});

    std::vector<std::string> framework;
    const afx::MessageBoxPresenter before =
        afx::SetMessageBoxPresenter([&](const CString& text, const CString&, UINT) {
            framework.push_back(text.str());
            return IDOK;
        });
    const std::string name = DeviceProgramName();
    for (const std::string program : {"quorvan-ctl", ""}) {
        SetDeviceProgramName(program);
        const ScopedDeviceMessagePresenter standard(nullptr);
        testing::internal::CaptureStderr();
        exchange();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  (program.empty() ? "" : program + ": ") + foreign + "\n");
    }
    SetDeviceProgramName(name);
    afx::SetMessageBoxPresenter(before);
    EXPECT_TRUE(framework.empty());
}

TEST_F(ComPortTest, ProbeFindsTheSwitchAndOnlyTheSwitch) {
    std::filesystem::create_symlink("/dev/null", dir_ / "com6");  // opens, but is no tty
    CComPort port("Com1");

    EXPECT_TRUE(port.Probe(3));
    EXPECT_EQ(port.m_strPortName, "Com3");
    EXPECT_FALSE(port.Probe(4));  // no such port
    EXPECT_EQ(port.m_strPortName, "Com4");
    EXPECT_FALSE(port.Probe(6));

    // Out of range: the name stays, and that port is probed.
    port.m_strPortName = "Com3";
    EXPECT_TRUE(port.Probe(0));
    EXPECT_TRUE(port.Probe(17));
    EXPECT_EQ(port.m_strPortName, "Com3");
    port.m_strPortName = "Com5";
    EXPECT_FALSE(port.Probe(17));

    // A one-byte answer: byte 1 of the cleared buffer is 0.
    SetFaults([](sim::Faults& f) { f.answerBytes = 1; });
    EXPECT_FALSE(port.Probe(3));
    // Garbage whose byte 1 is not 'x'.
    SetFaults([](sim::Faults& f) {
        f.answerBytes = -1;
        f.garbage = true;
    });
    EXPECT_FALSE(port.Probe(3));
    EXPECT_TRUE(boxes_.empty());
    std::filesystem::remove(dir_ / "com6");
}

TEST_F(ComPortTest, ProbeOfASilentPortTakesTheReadTimeout) {
    SetFaults([](sim::Faults& f) { f.silent = true; });
    CComPort port("Com1");
    const auto start = Clock::now();
    EXPECT_FALSE(port.Probe(3));
    const double took = Ms(Clock::now() - start);
    EXPECT_GE(took, 1029.0);
    EXPECT_LT(took, 2500.0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, APortHeldByAnotherProgramDoesNotOpen) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CComPort holder("Com3");
        const char ok = holder.Open() ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        holder.Close();
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    CComPort port("Com3");
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Probe(3));

    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(release[1]);

    EXPECT_TRUE(port.Open());
    port.Close();
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComPortTest, NestedOpenLeavesTheOuterExchangeItsPort) {
    // The poll's status query, and inside its message box a second poll of the same port.
    CComPort outer("Com3");
    ASSERT_TRUE(outer.Open());
    const HANDLE held = g_hComPort;

    CComPort nested("Com3");
    EXPECT_FALSE(nested.Open());
    EXPECT_FALSE(nested.m_bOk);
    EXPECT_EQ(g_hComPort, held);

    EXPECT_NE(outer.QueryStatus(), NO_REPLY);
    outer.Close();
    EXPECT_EQ(g_hComPort, held);  // Close leaves the closed value in place
}

TEST_F(ComPortTest, SwitchVanishingMidExchangeEndsTheCallAtOnce) {
    SetFaults([](sim::Faults& f) { f.vanishOnNextFrame = true; });
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    CommandFrame frame = BuildSelectAntennaFrame(2);
    const auto start = Clock::now();
    EXPECT_FALSE(port.Exchange(frame));
    const double took = Ms(Clock::now() - start);
    port.Close();

    EXPECT_LT(took, 500.0);
    EXPECT_EQ(frame[0], NO_REPLY);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind("Read length failed: RC=0 Bytes read=0, Error=", 0), 0u) << boxes_[0];
    EXPECT_TRUE(simulator_->Unplugged());

    // Gone for good, as an unplugged adapter: the port does not open any more.
    EXPECT_FALSE(port.Open());
}

TEST_F(ComPortTest, WriteToAVanishedSwitchShowsBothMessages) {
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    simulator_->Unplug();
    CommandFrame frame = BuildBandControlFrame();
    EXPECT_FALSE(port.Exchange(frame));
    port.Close();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].rfind("Write of length query failed: RC=0, Bytes Written=0, Error=", 0), 0u)
        << boxes_[0];
    EXPECT_EQ(boxes_[1].rfind("Read length failed: RC=0 Bytes read=0, Error=", 0), 0u) << boxes_[1];

    // The status query shows the write message only.
    boxes_.clear();
    EXPECT_FALSE(port.Open());
}

TEST_F(ComPortTest, ManyOperationsLeaveNothingBehind) {
    for (int i = 0; i < 50; ++i) {
        CComPort port("Com3");
        if (port.Open()) {
            if (i % 2 == 0) {
                CommandFrame f = BuildSelectAntennaFrame(i % 5);
                port.Exchange(f);
            } else {
                port.QueryStatus();
            }
            port.Close();
        }
        port.Probe(3);
        port.Probe(9);
        CComPort missing("Com12");
        missing.Open();
    }
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
