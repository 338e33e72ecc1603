/*
 * Wraps Winsock for the code above it: starts the library once per process, makes sockets that
 * never block, and sorts and words their errors. StartSockets has to succeed before a socket can
 * be opened. WouldBlock and ConnectPending pick out the errors that mean "not yet", for which Wait
 * polls one socket.
 */
#include <chrono>
#include <mutex>

#include "socket.h"
#include "socket_api.h"

namespace ctl::net {

bool StartSockets(std::string& error) {
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data{};
        // WSAStartup returns its error directly; kept in a static, it answers later calls too.
        started = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) {
        error = "cannot start Windows sockets: " + ErrorText(started);
        return false;
    }
    return true;
}

Socket OpenSocket(int family, int type, int protocol) {
    const SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        const int error = WSAGetLastError();
        closesocket(s);
        // closesocket may change the last error, so the one that matters is put back for
        // LastError.
        WSASetLastError(error);
        return kNoSocket;
    }
    return s;
}

void CloseSocket(Socket s) {
    if (s != kNoSocket) {
        closesocket(s);
    }
}

int LastError() {
    return WSAGetLastError();
}

std::string ErrorText(int error) {
    char text[256] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) {
        s.pop_back();
    }
    return s.empty() ? "socket error " + std::to_string(error) : s;
}

bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool ConnectPending(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

int Wait(Socket s, int events, int ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = static_cast<SHORT>(((events & kReadable) != 0 ? POLLRDNORM : 0) |
                                  ((events & kWritable) != 0 ? POLLWRNORM : 0));
    const int r = WSAPoll(&p, 1, ms);
    // 1 for ready, 0 for time run out, negative for failure. A hang-up or socket error also counts
    // as ready.
    return r > 0 ? 1 : r;
}

}  // namespace ctl::net
