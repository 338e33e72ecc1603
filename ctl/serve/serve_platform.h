// What serve needs of the system: random bytes, the token's file (and the TLS key's check), the
// machine's name, and a clean stop on an ending signal (on Windows, a console control event).
// serve_posix.cpp, serve_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "socket.h"

namespace ctl::serve {

// n bytes from the system's generator for secrets (getrandom); false when it fails.
bool RandomBytes(unsigned char* out, std::size_t n);

// $XDG_CONFIG_HOME/quorvan/serve-token, else ~/.config/quorvan/serve-token; empty when neither
// is set.
std::string DefaultTokenPath();

// The token in `path`. A file that does not exist is made, 0600, written whole or not at all,
// with a new token of 32 random bytes in hex (`made` set). False with a line in `error` for a
// file that others may read, that is not a regular file of this user's, or holds no token.
bool LoadToken(const std::string& path, std::string& token, bool& made, std::string& error);

// The listening socket's options: the address again at once after a restart, but never shared
// with a second server (SO_REUSEPORT would let two serve of one user take turns at the port; on
// Windows, SO_REUSEADDR would let any program take it over).
void SetListenOptions(net::Socket s);

// False with a line in `error`, as LoadToken's, for a file that others may read or that is not
// a regular file of this user's: the TLS key's check.
bool PrivateFile(const std::string& path, std::string& error);

// The machine's name (gethostname); empty when it has none.
std::string MachineName();

// The first ending signal asks for a stop (g_stop set, StopSignal() tells it); a second one ends
// at once as every command does, the port given back.
void InstallStopHandlers();
int StopSignal();
// Ends the process now, the port given back: for a stop that does not finish in time.
[[noreturn]] void EndNow(int exitCode);

}  // namespace ctl::serve
