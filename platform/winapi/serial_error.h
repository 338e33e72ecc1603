// The termios layer's failures as Win32 codes: the last error of the calling thread, and the one
// table that turns errno into a code. Shared by the serial layer's own files only.
#pragma once

#include "winapi.h"

namespace winapi::serial {

DWORD CodeForErrno(int err);

// Set the calling thread's last error and return what the call returns.
BOOL Fail(DWORD code);
BOOL FailErrno(int err);
BOOL Succeed();

bool WouldBlock(int err);

}  // namespace winapi::serial
