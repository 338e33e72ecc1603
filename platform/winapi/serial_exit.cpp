// The exit release table: one slot per open port, filled by the open and read by
// ReleasePortsForExit, which a signal handler calls; hence plain data and lock-free atomics.
#include "serial_exit.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "winapi.h"

namespace {

using winapi::serial::ExitSlot;

// Far more than the one port the utility holds at a time.
constexpr std::size_t kExitSlots = 32;
ExitSlot g_exitSlots[kExitSlots];

}  // namespace

namespace winapi::serial {

ExitSlot* TakeExitSlot() {
    for (ExitSlot& slot : g_exitSlots) {
        bool expected = false;
        if (slot.taken.compare_exchange_strong(expected, true)) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace winapi::serial

namespace winapi {

void ReleasePortsForExit() noexcept {
    const int savedErrno = errno;
    for (ExitSlot& slot : g_exitSlots) {
        const int fd = slot.fd.exchange(-1);
        if (fd < 0) {
            continue;
        }
        if (slot.weSetExclusive.load()) {
            ioctl(fd, TIOCNXCL);
        }
        tcsetattr(fd, TCSANOW, &slot.asFound);
        tcflush(fd, TCOFLUSH);  // a line held up by flow control must not hold up the close
        flock(fd, LOCK_UN);
        close(fd);
    }
    errno = savedErrno;
}

}  // namespace winapi
