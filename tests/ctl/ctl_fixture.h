// quorvan-ctl run as a user runs it, against simulated switches placed as comN in a private port
// directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "switch_sim.h"

namespace ctltest {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Wire(const sim::SimulatedSwitch& s);
// The frames on the wire that change something: selects, band control and stores.
std::vector<Bytes> Commands(const sim::SimulatedSwitch& s);
std::string Hex(const Bytes& bytes);
// Each frame in hex, so that a failure shows them readably.
std::vector<std::string> HexFrames(const std::vector<Bytes>& frames);

// The state most cases start from: map 1122334444, antenna 3 connected, the radio on 20M.
sim::SwitchState Station();
// The station's map with nothing connected: follow's first band change selects.
sim::SwitchState Disconnected();

// The select frame of antenna 1 to 4, 0 for none.
Bytes Select(int antenna);
// The select frames the switch has seen, in order.
std::vector<Bytes> Selects(const sim::SimulatedSwitch& sw);
// Waits until the switch has seen n select frames; false on time-out.
bool WaitForSelects(const sim::SimulatedSwitch& sw, std::size_t n,
                    std::chrono::milliseconds timeout);

// Another program holding the port, as the window does for one exchange (flock, as the serial
// layer's exclusive open).
class Holder {
  public:
    explicit Holder(const std::string& path);
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    void Release();

  private:
    int fd_;
};

class CtlTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    sim::SimulatedSwitch& AddSwitch(int n, const sim::SwitchState& state = Station());
    // The program with the port directory (and any `env` given) in its environment.
    Result Ctl(const std::vector<std::string>& args, std::map<std::string, std::string> env = {});
    std::map<std::string, std::string> Env(std::map<std::string, std::string> env = {}) const;
    const std::filesystem::path& Dir() const { return dir_; }

    std::map<int, std::unique_ptr<sim::SimulatedSwitch>> switches;

  private:
    std::filesystem::path dir_;
    // Where a switch is placed as comN: dir_, or under Wine the folder that the prefix maps
    // COM1 to COM16 to.
    std::filesystem::path portDir_;
};

}  // namespace ctltest
