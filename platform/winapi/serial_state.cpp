// The calls on an open port that set or query it without moving data: its queues, its line
// settings (DCB), its time-outs, and what is waiting in its receive queue.
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "serial_error.h"
#include "serial_port.h"

using namespace winapi::serial;

namespace {

// Sets `wanted` and reads back what the driver took into `got`; on any failure the line goes
// back to `before`. A change the device cannot take may still have been made in part.
DWORD ChangeLine(int fd, const termios& before, const termios& wanted, termios& got) {
    if (SetAttributes(fd, wanted) != 0) {
        // glibc says EINVAL when none of a change took (a pty keeping 8 bits without parity).
        const int err = errno;
        SetAttributes(fd, before);
        return err == EINVAL ? ERROR_NOT_SUPPORTED : CodeForErrno(err);
    }
    if (tcgetattr(fd, &got) != 0) {
        const int err = errno;
        SetAttributes(fd, before);
        return CodeForErrno(err);
    }
    if (!LineTook(wanted, got)) {
        SetAttributes(fd, before);
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

BOOL SetupComm(HANDLE hFile, DWORD /*dwInQueue*/, DWORD /*dwOutQueue*/) {
    // The queues are the driver's on this system.
    return Find(hFile) ? Succeed() : Fail(ERROR_INVALID_HANDLE);
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpDCB == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios t{};
    KeptFields kept;
    {
        std::lock_guard<std::mutex> lock(g_portsMutex);
        t = port->line;
        kept = port->kept;
    }
    DcbFromTermios(t, kept, *lpDCB);
    return Succeed();
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpDCB == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios before{};
    {
        std::lock_guard<std::mutex> lock(g_portsMutex);
        before = port->line;
    }
    termios wanted = before;
    if (const DWORD refused = TermiosFromDcb(*lpDCB, wanted); refused != ERROR_SUCCESS) {
        return Fail(refused);
    }
    // Only a change goes to the driver: the utility asks for the same line at every exchange,
    // and the line it finds is most often the one it asks for.
    termios got = before;
    if (!SameLine(wanted, before)) {
        if (const DWORD error = ChangeLine(port->fd, before, wanted, got); error != ERROR_SUCCESS) {
            return Fail(error);
        }
    }
    std::lock_guard<std::mutex> lock(g_portsMutex);
    port->line = got;
    port->kept.abortOnError = lpDCB->fAbortOnError != 0;
    port->kept.txContinueOnXoff = lpDCB->fTXContinueOnXoff != 0;
    port->kept.xonLim = lpDCB->XonLim;
    port->kept.xoffLim = lpDCB->XoffLim;
    port->kept.errorChar = lpDCB->ErrorChar;
    port->kept.evtChar = lpDCB->EvtChar;
    return Succeed();
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpCommTimeouts == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *lpCommTimeouts = TimeoutsOf(*port);
    return Succeed();
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpCommTimeouts == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> lock(g_portsMutex);
    port->timeouts = *lpCommTimeouts;
    return Succeed();
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if ((dwFlags & ~kKnown) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The abort flags cancel overlapped operations, which this layer has none of.
    const bool rx = (dwFlags & PURGE_RXCLEAR) != 0;
    const bool tx = (dwFlags & PURGE_TXCLEAR) != 0;
    if (rx || tx) {
        const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
        if (tcflush(port->fd, queue) != 0) {
            return FailErrno(errno);
        }
    }
    return Succeed();
}

// Looks at the receive queue without waiting (FIONREAD). There are no line errors to clear:
// a device error fails the read or write that meets it (see ReadFile).
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpErrors != nullptr) {
        *lpErrors = 0;
    }
    if (lpStat != nullptr) {
        int waiting = 0;
        if (ioctl(port->fd, FIONREAD, &waiting) != 0) {
            return FailErrno(errno);
        }
        *lpStat = COMSTAT{};
        lpStat->cbInQue = static_cast<DWORD>(std::max(waiting, 0));
    }
    return Succeed();
}
