// The exit release table: what a handler of a fatal signal needs to give every open port back
// (ReleasePortsForExit). Shared by the serial layer's own files only.
#pragma once

#include <termios.h>

#include <atomic>

namespace winapi::serial {

// What ReleasePortsForExit needs of an open port, as plain data that a signal handler can read.
// The slot is filled before its fd is published. CloseHandle puts the tty back while the fd is
// still published (a signal meanwhile finds the port and does the same), then takes the fd back
// (exchanged for -1) before it closes it: only who gets the fd closes it.
struct ExitSlot {
    std::atomic<bool> taken{false};  // belongs to a Port; never read by the handler
    std::atomic<int> fd{-1};
    std::atomic<bool> weSetExclusive{false};
    termios asFound{};  // the line as the port was found
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may use lock-free atomics only");

// A free slot, now the caller's (given back by clearing `taken`); nullptr when all are taken.
ExitSlot* TakeExitSlot();

}  // namespace winapi::serial
