// quorvan-ctl's console on Windows: console control events end it, the standard streams in
// binary mode, what a failed write means, waits.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console_windows.h"

#include "client.h"
#include "console.h"

namespace ctl {
namespace {

bool g_outputClosed = false;  // no standard output was given to the program

// The codes of the Linux signals of the same meaning: Ctrl+C as SIGINT (130), Ctrl+Break as
// SIGQUIT (131), a console closed, a logoff or a shutdown as SIGHUP (129).
int ExitCodeOfControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return 130;
        case CTRL_BREAK_EVENT:
            return 131;
        default:
            return 129;
    }
}

}  // namespace

// Called on a thread of its own. Ending the process closes every handle it has, and a COM port
// is exclusive only while its handle is open: that is the port's release. TerminateProcess, not
// ExitProcess: no library clean-up that could wait for a lock the main thread holds.
BOOL WINAPI EndOnControlEvent(DWORD event) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCodeOfControlEvent(event)));
    return TRUE;
}

void InstallEndingHandlers() {
    SetConsoleCtrlHandler(EndOnControlEvent, TRUE);
    // Binary: the same bytes as on Linux, lines ending in \n (a console shows them as lines),
    // JSON unchanged; text mode would make each \n a \r\n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Without a signal to end it early the wait is one Sleep. Windows cannot tell that a pipe's
// reader went until a write fails, so a watch notices at its next line.
bool SleepFor(int ms) {
    if (g_stop) {
        return false;
    }
    Sleep(static_cast<DWORD>(std::max(ms, 0)));
    return !g_stop;
}

void WatchOutput() {}

void GuardStandardStreams() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    g_outputClosed = out == nullptr || out == INVALID_HANDLE_VALUE;
}

bool OutputClosedAtStart() {
    return g_outputClosed;
}

// The C library turns a pipe without a reader into EINVAL; the system's error says more.
const char* OutputErrorText() {
    switch (GetLastError()) {
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
            return std::strerror(EPIPE);
        case ERROR_INVALID_HANDLE:
            return "standard output is closed";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        default:
            return std::strerror(errno);
    }
}

std::string HeldPortHint(const std::string&) {
    return "";
}

}  // namespace ctl
