// The wire trace: with QUORVAN_TRACE=FILE every exchange with the switch appends one line to FILE
// (time, program, port, bytes sent, bytes received, how it ended, milliseconds), for a user to
// send along when asking for help with a real switch. Off, it costs one test of a flag. FILE is
// opened without waiting and written without waiting; at 8 MiB it becomes FILE.1.
#pragma once

#include <chrono>
#include <cstdint>

#include "afxstr.h"
#include "winapi.h"

namespace devtrace {

using Clock = std::chrono::steady_clock;

// Whether QUORVAN_TRACE named a file when the program started.
extern const bool g_on;

inline bool On() {
    return g_on;
}
inline Clock::time_point Start() {
    return g_on ? Clock::now() : Clock::time_point{};
}

// The port an exchange goes to from now on, open until Released; and an open that failed
// (GetLastError tells why). The lines of a port's exchanges are written once it is released.
void Opened(const CString& port);
void Released();
void OpenFailed(const CString& port);

// One exchange: what was written (`wrote`: the write's result, `written` bytes of `sent`), and
// what the read of `requested` bytes gave (`read`: its result, `received` bytes of `got`).
void Exchange(Clock::time_point start, const BYTE* sent, DWORD toSend, BOOL wrote, DWORD written,
              DWORD requested, BOOL read, const BYTE* got, DWORD received, DWORD readError);

}  // namespace devtrace
