/*
 * Runs quorvan-ctl serve as a child process and gives tests two ways to talk to it. ServeProcess
 * picks a port, starts the command and waits for its first line of output, from which the printed
 * address is taken. Client() hands out a cpp-httplib client for ordinary requests, while RawClient
 * keeps one IPv4 socket and gathers what it reads in text_. Callers judge that growing text
 * through ReadUntil, and WholeAnswers cuts it into HTTP answers.
 */
#include "serve_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

using namespace std::chrono_literals;

namespace ctltest {

ServeProcess::ServeProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& host)
    : host_(host) {
    // The port is chosen before serve binds it, so another process can take it in between; a
    // further try picks a new one.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        port_ = FreeTcpPort();
        // A colon in the host means IPv6, which needs brackets before the port: ::1 and 8073 give
        // [::1]:8073.
        const bool v6 = host.find(':') != std::string::npos;
        std::vector<std::string> all = {
            "serve", "--listen", (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_)};
        all.insert(all.end(), args.begin(), args.end());
        process_ = std::make_unique<Process>(QUORVAN_CTL, all, env);
        started_ = process_->WaitForOutput(
            [](const std::string& out, const std::string&) {
                return out.find('\n') != std::string::npos;
            },
            10s);
        // Another port helps only against a failed listen. Any other early end stops the loop and
        // leaves process_ in place, so that its output can still be read.
        if (!started_ && process_->Err().find("cannot listen") == std::string::npos) {
            break;
        }
    }
}

ServeProcess::~ServeProcess() {
    if (process_ && process_->Running()) {
        process_->Signal(SIGTERM);
        process_->Wait(10s);
    }
}

std::string ServeProcess::HostHeader() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string ServeProcess::Address() const {
    const std::string& out = process_->Out();
    return out.substr(0, out.find('\n'));
}

std::unique_ptr<httplib::Client> ServeProcess::Client() const {
    auto client = std::make_unique<httplib::Client>(host_, port_);
    client->set_connection_timeout(5s);
    client->set_read_timeout(10s);
    return client;
}

RawClient::RawClient(const std::string& host, int port, int receiveBuffer,
                     const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Set before connect, because the handshake already advertises a window drawn from this
    // buffer. Linux raises a very small value to its own minimum.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // The port in own stays 0, so the kernel chooses it and just the source address is fixed.
    if (!from.empty()) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &own.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            close(fd);
            return;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    // Taken over last: after a failure above, fd_ is still -1 and Connected() is false.
    fd_ = fd;
}

RawClient::~RawClient() {
    Close();
}

void RawClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool RawClient::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error here instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

bool RawClient::ReadFor(std::chrono::milliseconds wait) {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // Silence during the wait is not a close, so it counts as true.
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        return false;
    }
    text_.append(buf, static_cast<std::size_t>(n));
    if (!WineRunner().empty()) {
        // The whole text is converted again, since a port name can be split between two reads.
        text_ = LinuxPortNames(text_);  // as the Linux tests expect it
    }
    return true;
}

bool RawClient::ReadUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done(text_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= 0ms || !ReadFor(left)) {
            return done(text_);
        }
    }
    return true;
}

std::unique_ptr<RawClient> OpenEvents(const ServeProcess& serve, const std::string& extra,
                                      int receiveBuffer, const std::string& from) {
    auto client =
        std::make_unique<RawClient>(serve.ListenHost(), serve.Port(), receiveBuffer, from);
    client->Send("GET /api/events HTTP/1.1\r\nHost: " + serve.HostHeader() + "\r\n" + extra +
                 "\r\n");
    return client;
}

std::vector<RawAnswer> WholeAnswers(const std::string& text) {
    std::vector<RawAnswer> out;
    std::size_t at = 0;
    for (;;) {
        const auto end = text.find("\r\n\r\n", at);
        if (end == std::string::npos || text.compare(at, 5, "HTTP/") != 0) {
            return out;
        }
        const std::string head = text.substr(at, end - at);
        const auto length = head.find("Content-Length: ");
        // 16 is the length of the prefix searched for. An answer without that header counts as
        // having an empty body.
        const std::size_t size =
            length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
        if (text.size() < end + 4 + size) {
            return out;
        }
        // In "HTTP/1.1 200 OK" the three status digits start at offset 9.
        out.push_back({std::stoi(head.substr(9, 3)), text.substr(end + 4, size)});
        at = end + 4 + size;
    }
}

}  // namespace ctltest
