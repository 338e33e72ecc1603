// quorvan-ctl find and ports: the port the switch answers on, the ports there are.
#include <string>
#include <vector>

#include "client.h"
#include "commands.h"
#include "port_list.h"
#include "port_scan.h"

namespace ctl {

// find: the port the scan found (kNeedsScan).
int Find(const std::string& found) {
    WriteOut(found + "\n");
    return kExitOk;
}

// ports: the ports a scan tries whose device is there, with what the system says each is. None
// is no failure: an empty list, and a line on stderr that says so.
int Ports(const Options& options) {
    const std::vector<PortInfo> ports = SystemPorts();
    const std::string text = ListedPortsText(ports);
    if (options.json) {
        WriteOut(ListedPortsJson(ports));
    } else if (text.empty()) {
        Fail("", "no serial port present");
    } else {
        WriteOut(text);
    }
    return kExitOk;
}

}  // namespace ctl
