// Where the per-user names file is on Linux: the XDG base directory rules.
#include <cstdlib>

#include "names.h"

namespace ctl {

std::string DefaultNamesPath() {
    // A relative XDG_CONFIG_HOME is to be ignored, as the rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/quorvan/antennas";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/quorvan/antennas";
    }
    return "";
}

}  // namespace ctl
