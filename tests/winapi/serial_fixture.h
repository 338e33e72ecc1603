// A pseudo-terminal in place of a serial port. The test plays the device on the master side; the
// code under test reaches the slave as \\.\Com3 through $QUORVAN_PORT_DIR/com3. Like the
// simulator, the fixture keeps a slave descriptor of its own open for the whole test, so the
// master never sees a hang-up while the port is closed.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winapi.h"

namespace wintest {

inline constexpr const char* kCom3 = "\\\\.\\Com3";

// What the utility sets before every exchange.
inline constexpr COMMTIMEOUTS kUtilityTimeouts{50, 10, 950, 10, 50};

using Clock = std::chrono::steady_clock;

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double MsSince(Clock::time_point t) {
    return MsBetween(t, Clock::now());
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Everything written to stderr (fd 2) while it lives.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::vector<std::string> Lines() const;

  private:
    int saved_ = -1;
    int file_ = -1;
};

// Runs fn in a forked child; its exit code, or -1 when it did not exit normally.
int InChild(const std::function<int()>& fn);

// The program name that the serial layer's stderr lines begin with.
std::string ProgramName();

// CreateFileA the way the utility calls it.
HANDLE OpenPort(const char* name = kCom3);
// GetCommState, the utility's five changes, SetCommState, then the timeouts.
bool ConfigureLikeTheUtility(HANDLE h, const COMMTIMEOUTS& timeouts = kUtilityTimeouts);

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // dir/name as a symbolic link to target; returns its path.
    std::string Link(const std::string& name, const std::string& target) const;
    // The device sends; all of it, or the test fails.
    void DeviceSends(const std::vector<std::uint8_t>& bytes) const;
    // Up to n bytes the device received within timeoutMs.
    std::vector<std::uint8_t> DeviceReceives(std::size_t n, int timeoutMs = 1000) const;
    // Waits until input is waiting on the tty (seen through the fixture's own slave descriptor).
    bool InputWaiting(int timeoutMs = 1000) const;
    // Closes the master, as an unplugged adapter does.
    void Unplug();
    termios LineSettings() const;

    std::string dir_;
    std::string tty_;
    int master_ = -1;
    int slave_ = -1;

  private:
    std::optional<ScopedEnv> portDir_;
};

}  // namespace wintest
