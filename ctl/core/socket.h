// Sockets for quorvan-ctl on both systems: BSD sockets on Linux, Winsock on Windows. Only what
// differs between the two is here; the calls that are the same (connect, send, recv, bind,
// getaddrinfo ...) are made directly, with the headers that socket_api.h names.
#pragma once

#include <cstdint>
#include <string>

namespace ctl::net {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr Socket kNoSocket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// Winsock is started once for the process; nothing to do on Linux. False with the reason.
bool StartSockets(std::string& error);

// A socket of the family and type, non-blocking and not inherited by programs started later;
// kNoSocket with LastError() set on failure.
Socket OpenSocket(int family, int type, int protocol);
void CloseSocket(Socket s);

// The error of the last socket call on this thread (errno, WSAGetLastError) and its text.
int LastError();
std::string ErrorText(int error);
// The call would have blocked, or a non-blocking connect is under way.
bool WouldBlock(int error);
bool ConnectPending(int error);

enum Events : int { kReadable = 1, kWritable = 2 };
// Waits until s is ready for `events` or ms have passed, an interruption not ending the wait
// early: 1 ready, 0 time-out, -1 error (LastError()).
int Wait(Socket s, int events, int ms);

}  // namespace ctl::net
