// The console control handler of quorvan-ctl on Windows (console_windows.cpp), apart for its test:
// it ends the process, which no test can survive, so a death test calls it.
#pragma once

#include "winapi.h"

namespace ctl {

// Ends the process at once with the exit code of the Linux signal of the same meaning.
BOOL WINAPI EndOnControlEvent(DWORD event);

}  // namespace ctl
