/*
 * Opens one UDP socket and hands out its datagrams together with the sender's address as text.
 * Open must succeed before Receive is called, since it sets both the socket and the buffer that
 * Receive reads into. Receive waits at most once, then reads once, and tells a quiet port from a
 * failed one by its result. AddressText serves both, for the listening address and for each
 * sender.
 */
#include "udp_listener.h"

#include "radio_info.h"
#include "socket_api.h"

namespace ctl {
namespace {

// "192.0.2.1:50123", "[::1]:50123"; the address alone in `host` when asked for.
std::string AddressText(const sockaddr* a, socklen_t length, std::string* hostOnly = nullptr) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    // The numeric flags keep this from asking a name server for each datagram; on failure the text
    // becomes "?:?".
    if (getnameinfo(a, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        host[0] = '?';
        host[1] = '\0';
        service[0] = '?';
        service[1] = '\0';
    }
    std::string h = host;
    // An IPv4 sender on a socket of both families: by its IPv4 address, as --from names it.
    if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) {
        h.erase(0, 7);
    }
    if (hostOnly != nullptr) {
        *hostOnly = h;
    }
    // A colon left in the host means IPv6, which needs brackets to keep the port apart.
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + service;
}

bool SetOption(net::Socket s, int option) {
    const int on = 1;
    return setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace

UdpListener::~UdpListener() {
    net::CloseSocket(socket_);
}

bool UdpListener::Open(const std::string& address, const std::string& port, std::string& error) {
    if (!net::StartSockets(error)) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = address.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;  // an address, never a lookup
    addrinfo* found = nullptr;
    const int gai =
        getaddrinfo(address.empty() ? nullptr : address.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) {
        error = "'" + address + "' is no address to listen on (" + gai_strerror(gai) + ")";
        return false;
    }
    const net::Socket s = net::OpenSocket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == net::kNoSocket) {
        error = "cannot make a UDP socket: " + net::ErrorText(net::LastError());
        freeaddrinfo(found);
        return false;
    }
    // Set before the bind so that the message about a failed bind can name the address.
    where_ = "UDP " + AddressText(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen));
    // SO_BROADCAST as the loggers' own listeners set it; Linux delivers broadcasts without it.
    const bool bound = SetOption(s, SO_REUSEADDR) && SetOption(s, SO_BROADCAST) &&
                       bind(s, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) == 0;
    // Freed only now, because bind and where_ both read the address from it.
    freeaddrinfo(found);
    if (!bound) {
        error = "cannot listen on " + where_ + ": " + net::ErrorText(net::LastError());
        net::CloseSocket(s);
        return false;
    }
    socket_ = s;
    // One byte more than the largest packet, so that a datagram over the limit can be told from
    // one that just fits.
    buffer_.resize(kMaxPacketBytes + 1);
    return true;
}

UdpListener::Got UdpListener::Receive(int ms, Datagram& datagram, std::string& error) {
    // The socket does not block: one that waits is taken without a wait.
    if (ms > 0) {
        const int ready = net::Wait(socket_, net::kReadable, ms);
        if (ready < 0) {
            error = net::ErrorText(net::LastError());
            return Got::Failed;
        }
        if (ready == 0) {
            return Got::Nothing;
        }
    }
    sockaddr_storage sender{};
    socklen_t length = sizeof sender;
    const auto n = recvfrom(socket_, buffer_.data(), static_cast<int>(buffer_.size()), 0,
                            reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
        const int e = net::LastError();
        // A socket reported as readable may still have nothing to read, so this counts as a quiet
        // port, not a failure.
        if (net::WouldBlock(e)) {
            return Got::Nothing;
        }
        error = net::ErrorText(e);
        return Got::Failed;
    }
    // A length of zero is a valid empty datagram, not the end of a stream as it would be with TCP.
    datagram.bytes.assign(buffer_.data(), static_cast<std::size_t>(n));
    datagram.from = AddressText(reinterpret_cast<const sockaddr*>(&sender), length, &datagram.host);
    return Got::Datagram;
}

}  // namespace ctl
