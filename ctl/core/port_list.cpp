/*
 * Lists the ports that are present, as lines for a terminal or as one JSON array, with the
 * system's text escaped to suit each.
 */
#include "port_list.h"

#include "utf8.h"

namespace ctl {

std::string ListedPortsText(const std::vector<PortInfo>& ports) {
    std::string text;
    for (const PortInfo& p : ports) {
        if (!p.present) {
            continue;
        }
        text += TerminalText(p.name);
        if (!p.description.empty()) {
            text += ' ';
            text += TerminalText(p.description);
        }
        text += '\n';
    }
    return text;
}

std::string ListedPortsJson(const std::vector<PortInfo>& ports) {
    std::string json;
    for (const PortInfo& p : ports) {
        if (p.present) {
            // The comma depends on what is already written, so absent ports at the front leave no
            // stray one.
            json += std::string(json.empty() ? "" : ",") + "{\"name\":" + JsonString(p.name) +
                    ",\"description\":" + JsonString(p.description) + "}";
        }
    }
    return "[" + json + "]\n";
}

}  // namespace ctl
