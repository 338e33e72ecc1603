// The simulated switch's line: a raw pseudo-terminal, and the links that lead to it from a port
// directory. Inside the sim library only.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim::detail {

// what, and errno as text.
std::runtime_error SysError(const std::string& what);

// Closes fd if open, and marks it closed.
void CloseFd(int& fd);

struct Pty {
    int master = -1;
    int slaveHold = -1;  // keeps the master from reporting hang-up while the program is away
    std::string path;
};

// A pseudo-terminal in raw mode at 9600 8N1, the master non-blocking. Throws std::runtime_error,
// leaving nothing open.
Pty OpenPty();

// Places link as a symbolic link to target, replacing one that is there.
void PlaceLink(const std::filesystem::path& link, const std::string& target);

}  // namespace sim::detail
