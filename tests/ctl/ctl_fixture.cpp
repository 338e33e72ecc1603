/*
 * Gives the control-program tests simulated switches, a private directory and a way to run the
 * program, then reads back what reached the switches. SetUp must come first, since AddSwitch
 * places switches in the directory it picks. Ctl runs the program with an environment pointing
 * into the test's directory, and the frame helpers filter or print the recorded requests for
 * comparison.
 */
#include "ctl_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ctltest {

std::vector<Bytes> Wire(const sim::SimulatedSwitch& s) {
    std::vector<Bytes> out;
    for (const auto& r : s.Requests()) {
        out.push_back(r.bytes);
    }
    return out;
}

std::vector<Bytes> Commands(const sim::SimulatedSwitch& s) {
    std::vector<Bytes> out;
    for (const Bytes& b : Wire(s)) {
        if (b.size() == 8 && (b[1] == 0x41 || b[1] == 0x43 || b[1] == 0x42)) {
            out.push_back(b);
        }
    }
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    for (const auto b : bytes) {
        char buf[4];
        // Four bytes fit the longest piece exactly: a space, two digits and the terminator. 0xFA
        // then 0x41 gives "FA 41".
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
        s += buf;
    }
    return s;
}

std::vector<std::string> HexFrames(const std::vector<Bytes>& frames) {
    std::vector<std::string> hex;
    for (const Bytes& f : frames) {
        hex.push_back(Hex(f));
    }
    return hex;
}

sim::SwitchState Station() {
    sim::SwitchState state;
    state.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};
    state.modeCode = 3;
    state.bandCode = 6;
    return state;
}

sim::SwitchState Disconnected() {
    sim::SwitchState state = Station();
    state.modeCode = 5;
    return state;
}

Bytes Select(int antenna) {
    return {0xFA, 0x41, static_cast<std::uint8_t>(antenna), 0, 0, 0, 0, 0};
}

std::vector<Bytes> Selects(const sim::SimulatedSwitch& sw) {
    std::vector<Bytes> out;
    for (const Bytes& b : Wire(sw)) {
        if (b.size() == 8 && b[1] == 0x41) {
            out.push_back(b);
        }
    }
    return out;
}

bool WaitForSelects(const sim::SimulatedSwitch& sw, std::size_t n,
                    std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The count is tested before the clock, so a zero timeout still gets one check, and extra
    // selects beyond n also pass.
    while (Selects(sw).size() < n) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void CtlTest::SetUp() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvan-ctl-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be reused, so leftovers from an earlier run under the same name are cleared
    // first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    portDir_ = dir_;
    if (!WineRunner().empty()) {
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr) << "quorvan-ctl.exe runs in the Wine fixture's prefix";
        portDir_ = std::filesystem::path(prefix) / "ports";
    }
}

void CtlTest::TearDown() {
    // Switches are destroyed while their directory still exists.
    switches.clear();
    std::filesystem::remove_all(dir_);
}

sim::SimulatedSwitch& CtlTest::AddSwitch(int n, const sim::SwitchState& state) {
    // Any old switch n must be gone before the new one takes its place in the port directory; the
    // assignment below would destroy it only afterwards.
    switches.erase(n);
    auto s = std::make_unique<sim::SimulatedSwitch>();
    s->SetState(state);
    s->PlaceInPortDir(portDir_.string(), n);
    // Moving the unique_ptr leaves the object where it is, so the reference holds until n is added
    // again or TearDown runs.
    auto& ref = *s;
    switches[n] = std::move(s);
    return ref;
}

std::map<std::string, std::string> CtlTest::Env(std::map<std::string, std::string> env) const {
    // emplace keeps an existing key, so values passed by the test win over these defaults.
    env.emplace("QUORVAN_PORT_DIR", dir_.string());
    env.emplace("QUORVAN_PORT", "");
    env.emplace("QUORVAN_TRACE", "");
    // No antenna names of the user's own: a names file there would change every output.
    env.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
    return env;
}

Result CtlTest::Ctl(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    return ctltest::Run(QUORVAN_CTL, args, Env(std::move(env)));
}

// Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which would hold
// the lock past Release.
Holder::Holder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // LOCK_NB makes a lock held elsewhere fail the test instead of hanging it.
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
}

void Holder::Release() {
    if (fd_ >= 0) {
        close(fd_);
        // Closing drops the lock; -1 makes a second call do nothing rather than close a reused
        // descriptor number.
        fd_ = -1;
    }
}

}  // namespace ctltest
