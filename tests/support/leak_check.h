// What a process holds of the system: open file descriptors and file locks. Tests compare the
// figures before and after a run of operations.
#pragma once

#include <cstddef>

namespace testsupport {

std::size_t OpenFdCount();
// flock/POSIX locks this process holds, from /proc/locks.
std::size_t HeldLockCount();

}  // namespace testsupport
