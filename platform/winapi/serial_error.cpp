// errno to Win32 codes, and the last error that GetLastError reports, kept per thread.
#include "serial_error.h"

#include <cerrno>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// The one place where errno becomes a Win32 code. A vanished device shows as EIO/ENXIO/ENODEV;
// ERROR_DEVICE_NOT_CONNECTED tells the user more than ERROR_GEN_FAILURE would.
struct ErrnoCode {
    int err;
    DWORD code;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_DIRECTORY},
    {EBUSY, ERROR_SHARING_VIOLATION},        // TIOCEXCL set by another holder
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},  // flock held by another holder
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOTTY, ERROR_BAD_DEVICE},
    {EIO, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
};

}  // namespace

namespace winapi::serial {

DWORD CodeForErrno(int err) {
    for (const ErrnoCode& e : kErrnoCodes) {
        if (e.err == err) {
            return e.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

BOOL Fail(DWORD code) {
    t_lastError = code;
    return FALSE;
}

BOOL FailErrno(int err) {
    return Fail(CodeForErrno(err));
}

BOOL Succeed() {
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace winapi::serial

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}
