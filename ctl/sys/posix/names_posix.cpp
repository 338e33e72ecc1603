// Where the per-user files are on Linux: the XDG base directory rules.
#include <cstdlib>

#include "names.h"

namespace ctl {

std::string UserConfigFile(const std::string& name) {
    // A relative XDG_CONFIG_HOME is to be ignored, as the rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/quorvan/" + name;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/quorvan/" + name;
    }
    return "";
}

std::string DefaultNamesPath() {
    return UserConfigFile("antennas");
}

}  // namespace ctl
