// Opening and closing a port: CreateFileA takes a tty over (after the checks of serial_open.h)
// and enters it into the table; CloseHandle takes it out, and the port is given back.
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "serial_error.h"
#include "serial_open.h"

using namespace winapi::serial;

namespace {

// Set by another program: root would get through it, but the hold is that program's.
bool HeldExclusively(int fd) {
#ifdef TIOCGEXCL
    int on = 0;
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
#else
    (void)fd;
    return false;  // without the query only the open's EBUSY (for all but root) tells
#endif
}

// The port is ours from here: its line as found (already read) is kept for the give-back, then
// it is locked, made exclusive and raw. What came while nobody held it is the caller's to drop
// (PurgeComm before a request, as the utility does before each one).
DWORD TakeOver(Port& port) {
    port.keptAsFound = true;
    port.slot->weSetExclusive.store(false);
    port.slot->fd.store(port.fd);
    port.published = true;
    int r;
    do {
        r = flock(port.fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        return CodeForErrno(errno);
    }
    port.locked = true;
    // Marked first: a signal in between then clears a flag that was found clear, rather than
    // leaving it set for good.
    port.slot->weSetExclusive.store(true);
    if (ioctl(port.fd, TIOCEXCL) != 0) {
        port.slot->weSetExclusive.store(false);
        return CodeForErrno(errno);
    }
    port.exclusive = true;
    // Raw from the start: with the tty defaults, echo would send the device's bytes back to
    // it and IXON would swallow 0x11/0x13 in binary answers until SetCommState. A line that is
    // raw already (as the last exchange left it, when nobody changed it since) is not set again.
    termios t = port.slot->asFound;
    MakeRaw(t);
    if (!SameLine(t, port.slot->asFound) && SetAttributes(port.fd, t) != 0) {
        return CodeForErrno(errno);
    }
    // Raw changes nothing that a DCB reports, so this is what the driver holds for it.
    port.line = t;
    return ERROR_SUCCESS;
}

// Opens port.path (the port `name`) and makes it ours: exclusive and raw. ERROR_SUCCESS or the
// code to fail with. What must not be a port is refused after the open and before anything
// touches the tty. The line is read once, here: it tells a tty, and it is what the port gives
// back at close.
DWORD OpenLockRaw(Port& port, const char* name) {
    if (const DWORD refused = OpenPortFile(port, name); refused != ERROR_SUCCESS) {
        return refused;
    }
    if (tcgetattr(port.fd, &port.slot->asFound) != 0) {
        return ERROR_BAD_DEVICE;  // as isatty would say
    }
    if (IsOwnTerminal(port.fd)) {
        SayOnce(port.path, NotUsed(name, port.path, "is this program's own terminal"));
        return ERROR_ACCESS_DENIED;
    }
    if (HeldExclusively(port.fd)) {
        return ERROR_SHARING_VIOLATION;
    }
    return TakeOver(port);
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // Only what a comm port takes: both directions, no sharing, no FILE_FLAG_* (overlapped I/O
    // and the rest are not implemented).
    if (dwDesiredAccess != (GENERIC_READ | GENERIC_WRITE) || dwShareMode != 0 ||
        dwCreationDisposition != OPEN_EXISTING || (dwFlagsAndAttributes & 0xFFFF0000u) != 0 ||
        hTemplateFile != nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto port = std::make_shared<Port>();
        port->path = winapi::ResolvePortPath(lpFileName);
        if (port->path.empty()) {
            Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        port->slot = TakeExitSlot();
        if (port->slot == nullptr) {
            Fail(ERROR_TOO_MANY_OPEN_FILES);
            return INVALID_HANDLE_VALUE;
        }
        // ResolvePortPath took the name whole, so it is \\.\ and ComN, or a path named as
        // itself.
        const char* name = lpFileName[0] == '/' ? lpFileName : lpFileName + 4;
        if (const DWORD refused = OpenLockRaw(*port, name); refused != ERROR_SUCCESS) {
            Fail(refused);
            return INVALID_HANDLE_VALUE;  // the Port closes what it opened
        }
        const HANDLE handle = AddPort(std::move(port));
        Succeed();
        return handle;
    } catch (const std::bad_alloc&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<Port> port = RemovePort(hObject);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    port.reset();  // no drain: see LetOutputGo (serial_port.cpp)
    return Succeed();
}
