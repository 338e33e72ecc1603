// quorvan-ctl serve started as a user starts it, and clients of it: cpp-httplib's for the well
// behaved, a socket of its own for the event streams, for clients that misbehave and for clients
// from loopback addresses of their own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace ctltest {

class ServeProcess {
  public:
    // `quorvan-ctl serve --listen HOST:PORT ARGS` on a free port (another when that one was
    // taken meanwhile); returns once it prints the address to open. Started() is false when it
    // ended first (its output says why).
    ServeProcess(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env,
                 const std::string& host = "127.0.0.1");

    // Stopped as a user stops it (SIGTERM), so that it gives the port back.
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool Started() const { return started_; }
    int Port() const { return port_; }
    const std::string& ListenHost() const { return host_; }
    // "HOST:PORT", as a browser sends it in Host.
    std::string HostHeader() const;
    // The address printed (the first line of its output).
    std::string Address() const;
    std::unique_ptr<httplib::Client> Client() const;
    Process& Proc() { return *process_; }

  private:
    std::unique_ptr<Process> process_;
    std::string host_;
    int port_ = 0;
    bool started_ = false;
};

class RawClient {
  public:
    // Connects to host:port; a receive buffer of `receiveBuffer` bytes when not 0; from the
    // loopback address `from` when one is given (a client of its own to serve).
    RawClient(const std::string& host, int port, int receiveBuffer = 0,
              const std::string& from = "");
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // Reads until done(all read so far) holds; false on time-out or when the server closes first.
    bool ReadUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout);
    // Reads what there is within `wait`; false once the server has closed.
    bool ReadFor(std::chrono::milliseconds wait);
    const std::string& Text() const { return text_; }
    void Close();

  private:
    int fd_ = -1;
    std::string text_;
};

// GET /api/events on a connection of its own (`extra`: more header lines, each ending "\r\n"),
// from the loopback address `from` when one is given.
std::unique_ptr<RawClient> OpenEvents(const ServeProcess& serve, const std::string& extra = "",
                                      int receiveBuffer = 0, const std::string& from = "");

// The answers, whole, at the start of what a connection read: their status and body each.
struct RawAnswer {
    int status = 0;
    std::string body;
};
std::vector<RawAnswer> WholeAnswers(const std::string& text);

}  // namespace ctltest
