#include "rig_client.h"

#include <cmath>
#include <cstdlib>

#include "socket_api.h"

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Until the event or the deadline; an interruption is no reason to give up.
bool WaitFor(net::Socket s, int events, Clock::time_point deadline) {
    return net::Wait(s, events, MsLeft(deadline)) > 0;
}

// A send to a connection closed at the other end raises SIGPIPE on Linux unless asked not to;
// Windows has no such signal.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

}  // namespace

RigClient::RigClient(std::string host, std::string port, std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(std::move(port)), timeout_(timeout) {}

RigClient::~RigClient() {
    Disconnect();
}

std::string RigClient::Address() const {
    return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + port_;
}

void RigClient::Disconnect() {
    if (socket_ != net::kNoSocket) {
        net::CloseSocket(socket_);
        socket_ = net::kNoSocket;
    }
    pending_.clear();
    pttNotReported_ = false;
}

bool RigClient::Connect(std::string& error) {
    if (!net::StartSockets(error)) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    if (gai != 0) {
        error = gai_strerror(gai);
        return false;
    }
    error = "no address";
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (addrinfo* a = found; a != nullptr && socket_ == net::kNoSocket; a = a->ai_next) {
        const net::Socket s = net::OpenSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == net::kNoSocket) {
            error = net::ErrorText(net::LastError());
            continue;
        }
        int r = connect(s, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
        int soError = r == 0 ? 0 : net::LastError();
        if (r != 0 && net::ConnectPending(soError)) {
            if (WaitFor(s, net::kWritable, deadline)) {
                socklen_t len = sizeof soError;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                r = soError == 0 ? 0 : -1;
            } else {
                soError = -1;
            }
        }
        if (r == 0) {
            socket_ = s;
            ++connections_;
        } else {
            // Linux's words for a time-out, on either system.
            error = soError == -1 ? "Connection timed out" : net::ErrorText(soError);
            net::CloseSocket(s);
        }
    }
    freeaddrinfo(found);
    return socket_ != net::kNoSocket;
}

bool RigClient::ReadLine(std::string& line, std::string& error) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            // A line may end in CR LF, as from servers made on Windows.
            const bool cr = nl > 0 && pending_[nl - 1] == '\r';
            line = pending_.substr(0, cr ? nl - 1 : nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (!WaitFor(socket_, net::kReadable, deadline)) {
            error = "no answer";
            return false;
        }
        char buf[256];
        const auto n = recv(socket_, buf, sizeof buf, 0);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            if (pending_.size() > 4096) {
                error = "answer too long";
                return false;
            }
        } else if (n == 0) {
            error = "connection closed";
            return false;
        } else if (const int e = net::LastError(); !net::WouldBlock(e)) {
            error = net::ErrorText(e);
            return false;
        }
    }
}

bool RigClient::Exchange(const std::string& request, std::string& line, std::string& error) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = send(socket_, request.data() + sent, static_cast<int>(request.size() - sent),
                            kSendFlags);
        const int e = n < 0 ? net::LastError() : 0;
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && net::WouldBlock(e)) {
            if (!WaitFor(socket_, net::kWritable, deadline)) {
                error = "cannot send";
                Disconnect();
                return false;
            }
        } else {
            error = net::ErrorText(e);
            Disconnect();
            return false;
        }
    }
    if (!ReadLine(line, error)) {
        Disconnect();
        return false;
    }
    return true;
}

bool RigClient::Open(std::string& error) {
    if (!Connect(error)) {
        return false;
    }
    // rigctld --vfo takes a VFO before each request's arguments and reads a missing one from the
    // next line; \chk_vfo says which it is ("1", or "CHKVFO 1" before Hamlib 4). A rigctld that
    // does not know the command is older than VFO mode.
    std::string line;
    if (!Exchange("\\chk_vfo\n", line, error)) {
        return false;
    }
    vfoMode_ = line == "1" || line == "CHKVFO 1";
    return true;
}

bool RigClient::Query(const char* command, std::string& line, std::string& error) {
    refusal_ = 0;
    if (socket_ == net::kNoSocket && !Open(error)) {
        return false;
    }
    const std::string request = std::string(command) + (vfoMode_ ? " currVFO" : "");
    if (!Exchange(request + "\n", line, error)) {
        return false;
    }
    if (line.rfind("RPRT ", 0) == 0) {
        // A refusal: the connection stays good, but the answer is no value.
        refusal_ = std::atoi(line.c_str() + 5);
        error = "rigctld refused '" + request + "' (" + line + ")";
        return false;
    }
    return true;
}

bool ParseFrequency(const std::string& line, std::int64_t& hz) {
    if (line.empty() || line[0] < '0' || line[0] > '9') {
        return false;
    }
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || (*end != '\0' && *end != '\r') || v < 0 || v > 1e12) {
        return false;
    }
    hz = std::llround(v);
    return true;
}

bool RigClient::GetFrequency(std::int64_t& hz, std::string& error) {
    std::string line;
    if (!Query("f", line, error)) {
        return false;
    }
    if (!ParseFrequency(line, hz)) {
        error = "not a frequency: '" + line + "'";
        Disconnect();
        return false;
    }
    return true;
}

bool RigClient::GetPtt(Ptt& ptt, std::string& error) {
    // Hamlib's "feature not available" and "not implemented": the rig cannot tell.
    constexpr int kNotAvailable = -11;
    constexpr int kNotImplemented = -4;
    // Once refused, rigctld (Hamlib 4.5) answers a repeated 't' from its cache with "0" for half
    // a second: no state of the radio's. What the rig can tell stays as it is while connected.
    if (pttNotReported_) {
        ptt = Ptt::NotReported;
        return true;
    }
    std::string line;
    if (!Query("t", line, error)) {
        if (refusal_ == kNotAvailable || refusal_ == kNotImplemented) {
            pttNotReported_ = true;
            ptt = Ptt::NotReported;
            return true;
        }
        return false;
    }
    if (line != "0" && line != "1" && line != "2" && line != "3") {
        error = "not a PTT state: '" + line + "'";
        Disconnect();
        return false;
    }
    ptt = line == "0" ? Ptt::Receive : Ptt::Transmit;
    return true;
}

}  // namespace ctl
