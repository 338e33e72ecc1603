// quorvan-ctl release: the exclusive flag that a program which died left on a port. Its meaning
// is the system's: release_posix.cpp, release_windows.cpp.
#pragma once

#include <string>

namespace ctl {

// The exit code; what happened is said on stdout or stderr.
int Release(const std::string& portName);

}  // namespace ctl
