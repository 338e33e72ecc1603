// Where the per-user names file is on Windows: the roaming application data folder.
#include <cstdlib>

#include "names.h"

namespace ctl {

std::string DefaultNamesPath() {
    if (const char* appData = std::getenv("APPDATA"); appData != nullptr && appData[0] != '\0') {
        return std::string(appData) + "\\Quorvan\\antennas.txt";
    }
    return "";
}

}  // namespace ctl
