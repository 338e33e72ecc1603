// A client of Hamlib's rigctld over its TCP protocol: the radio's frequency and whether it
// transmits. One request at a time; every call is bounded by a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ctl {

class RigClient {
  public:
    RigClient(std::string host, std::string port,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~RigClient();
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    // The calls below connect first when not connected. On any failure the connection is
    // dropped (the next call connects afresh) and `error` says what went wrong.
    bool GetFrequency(std::int64_t& hz, std::string& error);
    bool GetPtt(bool& transmitting, std::string& error);

    bool Connected() const { return fd_ >= 0; }
    void Disconnect();
    std::string Address() const;

  private:
    bool Connect(std::string& error);
    // Sends a one-letter command and reads its one-line answer; "RPRT n" with n < 0 is an error.
    bool Query(const char* command, std::string& line, std::string& error);
    bool ReadLine(std::string& line, std::string& error);

    std::string host_;
    std::string port_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::string pending_;  // bytes read past the last line
};

// The number in a rigctld answer line: a frequency "14074000" or "14074000.000000".
bool ParseFrequency(const std::string& line, std::int64_t& hz);

}  // namespace ctl
