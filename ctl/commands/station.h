// follow and serve, the commands that run in quorvan-station: follow.cpp and serve.cpp, linked
// into quorvan-station (and into quorvan-ctl on Windows); on Linux quorvan-ctl has its own
// Follow and Serve (sys/posix/station_posix.cpp), which execv quorvan-station in its place, so
// that the one-shot commands load no HTTP, TLS, compression or XML library.
#pragma once

#include "command.h"

namespace ctl {

int Follow(Options& options, Given& given);
int Serve(Options& options, Given& given);

}  // namespace ctl
