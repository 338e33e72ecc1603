// quorvan-ctl status: the switch's status once, or each change with --watch (switch_poll.h).
#include <string>

#include "commands.h"
#include "switch_poll.h"

namespace ctl {

int Status(const Options& options, const std::string& portName, const AntennaNames& names) {
    return RunStatus(options, portName, names);
}

}  // namespace ctl
