// A UDP port listened on beside other programs: SO_REUSEADDR, so that each program that sets it
// too can bind the same port, and SO_BROADCAST. Datagrams sent to a broadcast address reach all of
// them; one sent to a unicast address reaches one (on Linux the one that bound last).
#pragma once

#include <string>

#include "socket.h"

namespace ctl {

class UdpListener {
  public:
    UdpListener() = default;
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // Binds `port` on `address` (numeric, IPv4 or IPv6), every IPv4 address of the machine when
    // it is empty. False with the reason.
    bool Open(const std::string& address, const std::string& port, std::string& error);

    struct Datagram {
        std::string bytes;
        std::string host;  // the sender's address: "192.0.2.1", "::1"
        std::string from;  // with its port: "192.0.2.1:50123", "[::1]:50123"
    };
    enum class Got { Datagram, Nothing, Failed };
    // Waits up to ms for a datagram (0: takes one that waits, if any). A wait is ended by the
    // datagram's arrival, not by a poll.
    Got Receive(int ms, Datagram& datagram, std::string& error);

    // "UDP 0.0.0.0:12060", for messages.
    const std::string& Where() const { return where_; }

  private:
    net::Socket socket_ = net::kNoSocket;
    std::string where_;
    std::string buffer_;
};

}  // namespace ctl
