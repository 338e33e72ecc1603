// The ports command's list, as text and as JSON. What the system says of a port (a link's name
// in /dev/serial/by-id, a folder's name) is anybody's text: it reaches the terminal escaped.
#pragma once

#include <string>
#include <vector>

#include "port_scan.h"

namespace ctl {

// A line for each port present: its name, then what the system says it is; controls and bytes
// that are no UTF-8 as \xNN (TerminalText). Empty when none is present.
std::string ListedPortsText(const std::vector<PortInfo>& ports);
// [{"name":...,"description":...}, ...] for the ports present, valid JSON whatever the names.
std::string ListedPortsJson(const std::vector<PortInfo>& ports);

}  // namespace ctl
