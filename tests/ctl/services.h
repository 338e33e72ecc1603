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

class Rigctld {
  public:
    // Starts rigctld with the dummy rig (model 1, PTT by the rig's own command) on a free port.
    bool Start();
    // Starts it again on the same port (after Kill).
    bool Restart();
    void Kill();
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // rigctl through the daemon: e.g. Set({"F", "14074000"}), Set({"T", "1"}).
    bool Set(const std::vector<std::string>& command);

  private:
    bool StartOn(int port);
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

}  // namespace ctltest
