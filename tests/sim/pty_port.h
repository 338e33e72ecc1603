// The program's end of the simulated switch: the pty slave, opened and used with plain POSIX calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Opens a serial device path in raw mode and exchanges bytes with whatever is at the other end.
// Ask() is Write() followed by Read(), and Read() returns what arrived in time, so callers detect
// a short or absent answer by its size. The object owns the descriptor until it is destroyed.
class Port {
  public:
    explicit Port(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        // Raw mode turns off echo, line buffering and character translation, so binary frames pass
        // unchanged.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int Fd() const { return fd_; }

    void Write(const Bytes& b) {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }

    // Reads until n bytes have come or the time is up; returns what came.
    Bytes Read(std::size_t n, std::chrono::milliseconds timeout) {
        Bytes got;
        // One deadline covers the whole read; arriving bytes do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The count is tested first because poll() takes a negative timeout as waiting
            // forever.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                !(p.revents & POLLIN)) {
                break;
            }
            std::uint8_t buf[64];
            // Never takes more than was asked for: with n = 70 the limits are 64, then 6 after a
            // full first read.
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    Bytes Ask(const Bytes& request, std::size_t n, std::chrono::milliseconds timeout = 2000ms) {
        Write(request);
        return Read(n, timeout);
    }

  private:
    int fd_ = -1;
};

}  // namespace simtest
