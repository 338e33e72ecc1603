#include "leak_check.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

std::size_t OpenFdCount() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                ++n;
            }
        }
        closedir(d);
        --n;  // the descriptor of the listing itself
    }
    return n;
}

std::size_t HeldLockCount() {
    // Lines look like: "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"
    std::ifstream in("/proc/locks");
    const std::string pid = std::to_string(getpid());
    // The kernel may list a lock twice when locks come and go during the read: count each once.
    std::set<std::string> held;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string num, kind, mode, access, owner;
        fields >> num >> kind;
        if (kind == "->") {
            continue;  // a waiter, not a holder
        }
        fields >> mode >> access >> owner;
        if (owner == pid) {
            held.insert(line.substr(line.find(':') + 1));
        }
    }
    return held.size();
}

}  // namespace testsupport
