// A client of Hamlib's rigctld over its TCP protocol: the radio's frequency and whether it
// transmits. One request at a time; every call is bounded by a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "socket.h"

namespace ctl {

// The radio as follow --rig asks it: rigctld's (RigClient), or a test's.
class Rig {
  public:
    // What the radio says of transmitting. Many rigs' backends have no PTT query; rigctld then
    // refuses 't' as a feature not available (or not implemented).
    enum class Ptt { Receive, Transmit, NotReported };

    virtual ~Rig() = default;
    virtual bool GetFrequency(std::int64_t& hz, std::string& error) = 0;
    virtual bool GetPtt(Ptt& ptt, std::string& error) = 0;
    virtual bool Connected() const = 0;
    // How many connections have been made: a change tells a real reconnection.
    virtual int Connections() const = 0;
    virtual std::string Address() const = 0;
};

class RigClient : public Rig {
  public:
    RigClient(std::string host, std::string port,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~RigClient() override;
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    // The calls below connect first when not connected. On a failure `error` says what went
    // wrong; the connection is dropped (the next call connects afresh) unless rigctld refused
    // the request with an "RPRT n" line, which leaves it good.
    bool GetFrequency(std::int64_t& hz, std::string& error) override;
    bool GetPtt(Ptt& ptt, std::string& error) override;

    bool Connected() const override { return socket_ != net::kNoSocket; }
    int Connections() const override { return connections_; }
    // rigctld runs with --vfo: each request names the VFO.
    bool VfoMode() const { return vfoMode_; }
    void Disconnect();
    std::string Address() const override;

  private:
    bool Connect(std::string& error);
    // Connects and asks whether rigctld wants a VFO in each request.
    bool Open(std::string& error);
    // Sends a request line and reads its one-line answer; a failure drops the connection.
    bool Exchange(const std::string& request, std::string& line, std::string& error);
    // A one-letter command (with the VFO in VFO mode) and its one-line answer; "RPRT n" is a
    // refusal, its n left in refusal_.
    bool Query(const char* command, std::string& line, std::string& error);
    bool ReadLine(std::string& line, std::string& error);

    std::string host_;
    std::string port_;
    std::chrono::milliseconds timeout_;
    net::Socket socket_ = net::kNoSocket;
    int connections_ = 0;
    bool vfoMode_ = false;
    int refusal_ = 0;              // the n of the last "RPRT n" refusal; 0 when the last was none
    bool pttNotReported_ = false;  // this connection said the rig cannot tell
    std::string pending_;          // bytes read past the last line
};

// The number in a rigctld answer line: a frequency "14074000" or "14074000.000000".
bool ParseFrequency(const std::string& line, std::int64_t& hz);

}  // namespace ctl
