// The real services a station runs beside the client, each started by the test on a free
// loopback port: Hamlib's rigctld with its dummy rig.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace ctltest {

// The program's path from PATH (and the sbin folders), or "" when it is not installed.
std::string FindProgram(const std::string& name);

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, std::chrono::milliseconds timeout);

// How rigctld is started: plainly, as for most rigs (whose backend cannot read PTT), or with the
// extras a user may give it.
struct RigctldOptions {
    bool pttByRig = false;  // -P RIG: PTT by the rig's own command, which the dummy rig can read
    bool vfoMode = false;   // -o: each request names its VFO
};

class Rigctld {
  public:
    explicit Rigctld(RigctldOptions options = {}) : options_(options) {}
    // Starts rigctld with the dummy rig (model 1) on a free port.
    bool Start();
    // Starts it again on the same port (after Kill).
    bool Restart();
    void Kill();
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // rigctl through the daemon: e.g. Set({"F", "14074000"}), Set({"T", "1"}); in VFO mode the
    // current VFO goes in after the command.
    bool Set(const std::vector<std::string>& command);

  private:
    bool StartOn(int port);
    // rigctl reads the frequency through it.
    bool Answers() const;
    RigctldOptions options_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

}  // namespace ctltest
