// quorvan-ctl find and ports: the port the switch answers on, the ports there are.
#include <string>

#include "client.h"
#include "commands.h"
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
    std::string text;
    std::string json;
    for (const PortInfo& p : SystemPorts()) {
        if (!p.present) {
            continue;
        }
        text += p.name + (p.description.empty() ? "" : " " + p.description) + "\n";
        json += std::string(json.empty() ? "" : ",") + "{\"name\":" + JsonString(p.name) +
                ",\"description\":" + JsonString(p.description) + "}";
    }
    if (options.json) {
        WriteOut("[" + json + "]\n");
    } else if (text.empty()) {
        Fail("", "no serial port present");
    } else {
        WriteOut(text);
    }
    return kExitOk;
}

}  // namespace ctl
