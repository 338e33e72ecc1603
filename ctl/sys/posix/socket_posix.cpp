/*
 * Puts the ctl::net socket functions on POSIX calls: sockets are opened non-blocking, WouldBlock
 * and ConnectPending sort the errno of a failed call, and Wait blocks until a socket is ready.
 * LastError must be read before another call changes errno.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket.h"
#include "socket_api.h"

namespace ctl::net {

bool StartSockets(std::string&) {
    return true;
}

Socket OpenSocket(int family, int type, int protocol) {
    return socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

void CloseSocket(Socket s) {
    if (s != kNoSocket) {
        close(s);
    }
}

int LastError() {
    return errno;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool ConnectPending(int error) {
    return error == EINPROGRESS;
}

// Returns 1 when ready, 0 on timeout, -1 on failure. poll also reports errors and hang-ups
// unasked, so after a 1 the next call can still fail.
int Wait(Socket s, int events, int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Worked out anew after EINTR, so signals do not stretch the wait: 30 ms into a 100 ms
        // wait, 70 are left.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{s,
                 static_cast<short>(((events & kReadable) != 0 ? POLLIN : 0) |
                                    ((events & kWritable) != 0 ? POLLOUT : 0)),
                 0};
        const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) {
            return 1;
        }
        if (r == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace ctl::net
