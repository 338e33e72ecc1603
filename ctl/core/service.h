// quorvan-ctl service: serve as the system's service. Its meaning is the system's:
// service_windows.cpp (with service_main_windows.cpp), service_posix.cpp.
#pragma once

#include "command.h"

namespace ctl {

// install, remove, status, or run (the service's own process); the exit code, what happened
// said on stdout or stderr.
int Service(Options& options, Given& given);

}  // namespace ctl
