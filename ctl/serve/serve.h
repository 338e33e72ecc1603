// quorvan-ctl serve: the switch on a web page and a JSON API, for many clients at once, beside
// the window and the other commands.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "names.h"

namespace ctl {

// Serves until an ending signal: then 128 + the signal. `port`: --port or QUORVAN_PORT, else the
// switch is looked for, and again whenever it is gone. `names`: as read at start.
int RunServe(const Options& options, std::optional<std::string> port, const AntennaNames& names);

}  // namespace ctl
