// Where the per-user files are on Windows: the roaming application data folder.
#include <cstdlib>

#include "names.h"

namespace ctl {

std::string UserConfigFile(const std::string& name) {
    if (const char* appData = std::getenv("APPDATA"); appData != nullptr && appData[0] != '\0') {
        return std::string(appData) + "\\Quorvan\\" + name;
    }
    return "";
}

std::string DefaultNamesPath() {
    return UserConfigFile("antennas.txt");
}

}  // namespace ctl
