/*
 * Drives reads, writes, purges and time-outs through an open port while the test plays the device
 * on the pty's master side. SerialIo opens and configures the port before each test, and a test
 * that needs other time-outs replaces them with UseTimeouts. Where the device must act during a
 * blocking read, a second thread plays it and is joined before its time stamps are read. Time
 * limits are loose above and about 5 ms short below, so that a busy machine does not fail them.
 */
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "serial_fixture.h"

namespace {

using wintest::Clock;
using wintest::MsBetween;
using wintest::MsSince;
using wintest::OpenPort;
using wintest::PtyTest;
using Bytes = std::vector<std::uint8_t>;

// Runs fn if still alive after ms: unplugging the device turns a read that would wait forever into
// a prompt failure rather than a hung run.
class Watchdog {
  public:
    Watchdog(int ms, std::function<void()> fn)
        : thread_([this, ms, fn = std::move(fn)] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate covers a destructor that ran before the wait began, as well as
              // spurious wake-ups; fn runs when the time is up and done_ is still false.
              if (!doneCv_.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return done_; })) {
                  fn();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so the change cannot fall between the thread's check and its
            // wait and be missed.
            done_ = true;
        }
        doneCv_.notify_all();
        // The thread uses this object's members, so it must end before they do. If fn is already
        // running, the destructor waits for it.
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
    // Declared last, as members are built in this order: the thread uses the mutex, the condition
    // variable and done_ as soon as it starts.
    std::thread thread_;
};

class SerialIo : public PtyTest {
  protected:
    void SetUp() override {
        PtyTest::SetUp();
        h_ = OpenPort();
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(wintest::ConfigureLikeTheUtility(h_));
    }
    void TearDown() override {
        // A test that closes the port itself sets h_ to INVALID_HANDLE_VALUE, which prevents a
        // second close here.
        if (h_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h_));
        }
        PtyTest::TearDown();
    }
    void UseTimeouts(COMMTIMEOUTS to) { ASSERT_TRUE(SetCommTimeouts(h_, &to)); }
    // ReadFile of n bytes: the result, with what came in `got`.
    BOOL Read(DWORD n, Bytes& got) {
        got.assign(n, 0);
        // A start value above any n used here: if ReadFile left it alone, got would come out empty
        // instead of full of zeros that look like data.
        DWORD count = 12345;
        const BOOL ok = ReadFile(h_, got.data(), n, &count, nullptr);
        got.resize(count <= n ? count : 0);
        return ok;
    }

    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialIo, ExchangeCarriesEveryByteValue) {
    // Bytes a cooked tty would eat or change: XON/XOFF, CR/LF, ^C, ^D, NUL, 0xFF.
    const Bytes frame = {0xFA, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x04, 0x00};
    const Bytes answer = {0xFA, 0x13, 0x11, 0x0A, 0x0D, 0x1A, 0x7F, 0xFF};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h_, frame.data(), 8, &written, nullptr));
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(DeviceReceives(8), frame);
    DeviceSends(answer);
    Bytes got;
    ASSERT_TRUE(Read(8, got));
    EXPECT_EQ(got, answer);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    const Bytes query = {0xFB};
    ASSERT_TRUE(WriteFile(h_, query.data(), 1, &written, nullptr));
    EXPECT_EQ(DeviceReceives(1), query);
    DeviceSends({0x91});
    ASSERT_TRUE(Read(1, got));
    EXPECT_EQ(got, Bytes{0x91});
}

TEST_F(SerialIo, FullAnswerReturnsAtOnce) {
    // A long interval: waiting for it after the last byte would show.
    UseTimeouts({1000, 10, 950, 10, 50});
    DeviceSends({1, 2, 3, 4, 5, 6, 7, 8});
    const auto start = Clock::now();
    Bytes got;
    ASSERT_TRUE(Read(8, got));
    EXPECT_EQ(got.size(), 8u);
    // Below both the interval of 1000 ms and the total of 8 * 10 + 950 = 1030 ms, so waiting for
    // either would fail.
    EXPECT_LT(MsSince(start), 500.0);
}

TEST_F(SerialIo, IntervalRunsFromTheLastByte) {
    Clock::time_point sent{};
    std::thread device([&] {
        // Later than the interval, so an interval counted from the call's start would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sent = Clock::now();
        DeviceSends({1, 2, 3});
    });
    Bytes got;
    const BOOL ok = Read(8, got);
    const auto end = Clock::now();
    // The join also makes it sound to read sent, which the other thread wrote.
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
    const double afterLast = MsBetween(sent, end);
    EXPECT_GE(afterLast, 45.0);
    // The total time-out of 1030 ms would end the read some 830 ms after the bytes were sent, so
    // staying under 400 shows that the 50 ms interval ended it. A short read still counts as
    // success.
    EXPECT_LT(afterLast, 400.0);
}

TEST_F(SerialIo, SilenceEndsAtTheTotalTimeout) {
    struct Case {
        DWORD n;
        double totalMs;  // 10 ms a byte + 950
    };
    for (const Case c : {Case{8, 1030.0}, Case{1, 960.0}}) {
        SCOPED_TRACE(c.n);
        const auto start = Clock::now();
        Bytes got;
        // A time-out is a success with 0 bytes, and it must replace this error left from before.
        SetLastError(ERROR_GEN_FAILURE);
        EXPECT_TRUE(Read(c.n, got));
        const double took = MsSince(start);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_GE(took, c.totalMs - 5.0);
        EXPECT_LT(took, 2500.0);
    }
}

// MAXDWORD with both read totals at 0 means never wait: hand over what has arrived, even if that
// is nothing.
TEST_F(SerialIo, MaxIntervalReturnsWhatIsThere) {
    UseTimeouts({MAXDWORD, 0, 0, 0, 0});
    DeviceSends({7, 8, 9});
    // The read does not wait, so the bytes must be on the tty before it starts.
    ASSERT_TRUE(InputWaiting());
    Watchdog watchdog(2000, [this] { Unplug(); });
    const auto start = Clock::now();
    Bytes got;
    ASSERT_TRUE(Read(8, got));
    EXPECT_EQ(got, (Bytes{7, 8, 9}));
    ASSERT_TRUE(Read(8, got));
    EXPECT_TRUE(got.empty());
    EXPECT_LT(MsSince(start), 500.0);
}

TEST_F(SerialIo, UnplugEndsAReadAtOnce) {
    // Under the utility's time-outs (1030 ms in all), only the hang-up can end the read early.
    const auto start = Clock::now();
    Clock::time_point unplugged{};
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        unplugged = Clock::now();
        Unplug();
    });
    Bytes got;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = Read(8, got);
    const auto end = Clock::now();
    device.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The read was still waiting when the device went, so it did not fail for some earlier reason.
    EXPECT_GE(MsBetween(start, end), 195.0);
    EXPECT_LT(MsBetween(unplugged, end), 300.0);

    // Everything after fails at once too, and the port is gone.
    const auto again = Clock::now();
    EXPECT_FALSE(Read(1, got));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    const std::uint8_t b = 0xFB;
    // A failed write must set the count to 0 and not leave it alone, which 99 would reveal.
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(h_, &b, 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(written, 0u);
    EXPECT_LT(MsSince(again), 300.0);
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
}

TEST_F(SerialIo, StuckWriteTimesOutWithWhatWentAndCloseDoesNotWait) {
    // A write total of 0 a byte + 300 ms, whatever the size.
    UseTimeouts({0, 0, 0, 0, 300});
    // The device reads nothing, so the pty fills up.
    const Bytes big(1 << 20, 0x55);
    DWORD written = 0;
    const auto start = Clock::now();
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(WriteFile(h_, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
    const double took = MsSince(start);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_GT(written, 0u);
    // A write that times out succeeds and reports the part that went, so callers have to compare
    // the count with what they asked for.
    EXPECT_LT(written, big.size());
    EXPECT_GE(took, 295.0);
    EXPECT_LT(took, 2500.0);

    const auto closing = Clock::now();
    EXPECT_TRUE(CloseHandle(h_));
    h_ = INVALID_HANDLE_VALUE;
    // Unsent output is still queued and the device will not read it; a close that waited for it to
    // drain would hang.
    EXPECT_LT(MsSince(closing), 1000.0);
}

TEST_F(SerialIo, PurgeDropsWaitingInput) {
    DeviceSends({0xEE, 0xEE, 0xEE});
    ASSERT_TRUE(InputWaiting());
    EXPECT_TRUE(PurgeComm(h_, PURGE_RXCLEAR));
    // Done before the next bytes are sent, so this call has no waiting input to lose.
    EXPECT_TRUE(PurgeComm(h_, PURGE_TXCLEAR | PURGE_TXABORT | PURGE_RXABORT));
    DeviceSends({1, 2});
    Bytes got;
    ASSERT_TRUE(Read(2, got));
    // Had the purge left the old bytes, they would have come first.
    EXPECT_EQ(got, (Bytes{1, 2}));

    // A bit outside the four PURGE flags.
    EXPECT_FALSE(PurgeComm(h_, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SerialIo, RefusesWhatItCannotDo) {
    std::uint8_t buf[8] = {};
    DWORD count = 0;
    int overlapped = 0;
    EXPECT_FALSE(ReadFile(h_, buf, 8, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(h_, buf, 8, &count, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(h_, nullptr, 8, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(h_, buf, 8, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(h_, buf, 8, &count, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Waits 100 ms on the device's side, as the return values alone would not show bytes sent
    // before the refusal.
    EXPECT_TRUE(DeviceReceives(1, 100).empty()) << "a refused write sent something";
}

}  // namespace
