// The client's ports on Linux: the ComN table, then the USB serial devices beyond it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "port_scan.h"
#include "ports.h"
#include "winapi.h"

namespace {

// The folder that stands for /dev: $QUORVAN_PORT_DIR when it is set, so that a scan there never
// reaches the machine's own devices.
std::string DeviceDir() {
    const char* dir = std::getenv(winapi::kPortDirVariable);
    std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/dev";
    // Join adds the separator itself, so trailing slashes go; a lone "/" stays, since stripping it
    // would leave an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string Join(const std::string& dir, const std::string& entry) {
    return dir + (dir == "/" ? "" : "/") + entry;
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& p : parts) {
        text += (text.empty() ? "" : between) + p;
    }
    return text;
}

// Resolves every link on the way; empty when the path does not resolve, for instance for a
// dangling link.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// stat follows links, so a link to a character device counts as one. The device number tells
// whether two paths reach the same device; it is left untouched when the result is false.
bool CharDevice(const std::string& path, dev_t& device) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    device = st.st_rdev;
    return true;
}

// Sorted because readdir promises no order; a directory that cannot be opened counts as empty, and
// names starting with a dot are skipped.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The names in serial/by-id that lead to the device `real`.
std::vector<std::string> ByIdNames(const std::string& devDir, const std::string& real) {
    std::vector<std::string> names;
    const std::string byId = Join(devDir, "serial/by-id");
    // An empty real path must match nothing: a dangling link in by-id also resolves to an empty
    // text and would otherwise compare equal.
    for (const std::string& entry : real.empty() ? std::vector<std::string>() : Entries(byId)) {
        if (RealPath(Join(byId, entry)) == real) {
            names.push_back(entry);
        }
    }
    return names;
}

// Joins up to three parts with spaces: the path if it differs from the name, the link's target,
// and the by-id names. An extra port passes its path as its name, so the first part drops out.
std::string Describe(const std::string& name, const std::string& path, const std::string& devDir) {
    std::vector<std::string> parts;
    if (name != path) {
        parts.push_back(path);
    }
    const std::string real = RealPath(path);
    if (!real.empty() && real != path) {
        parts.push_back("-> " + real);
    }
    const std::vector<std::string> ids = ByIdNames(devDir, real);
    if (!ids.empty()) {
        parts.push_back("(" + Joined(ids, ", ") + ")");
    }
    return Joined(parts, " ");
}

// n for word followed by n written plainly, else -1.
int NumberAfter(const std::string& entry, const std::string& word) {
    // At most six digits may follow the word, which keeps the number well within an int for atoi.
    if (entry.rfind(word, 0) != 0 || entry.size() == word.size() ||
        entry.size() > word.size() + 6) {
        return -1;
    }
    const std::string digits = entry.substr(word.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
        return -1;
    }
    return std::atoi(digits.c_str());
}

// The ttyUSBn and ttyACMn of devDir that no ComN leads to (by path or by device).
std::vector<PortInfo> Extras(const std::string& devDir, const std::vector<PortInfo>& table,
                             const std::vector<dev_t>& tableDevices) {
    std::vector<PortInfo> extras;
    const std::vector<std::string> entries = Entries(devDir);
    for (const std::string word : {"ttyUSB", "ttyACM"}) {
        std::vector<std::pair<int, std::string>> found;
        for (const std::string& entry : entries) {
            if (const int n = NumberAfter(entry, word); n >= 0) {
                found.emplace_back(n, Join(devDir, entry));
            }
        }
        // The entries came in text order, where ttyUSB10 precedes ttyUSB2; sorting the pairs puts
        // them in order of number.
        std::sort(found.begin(), found.end());
        for (const auto& numbered : found) {
            const std::string& path = numbered.second;
            dev_t device = 0;
            const auto byPath = [&path](const PortInfo& p) { return p.description == path; };
            // CharDevice has to run first, as it fills in the device number that the last test
            // looks up. That test also catches a port which a ComN reaches under another path,
            // through a link for example.
            if (!CharDevice(path, device) || std::ranges::any_of(table, byPath) ||
                std::ranges::find(tableDevices, device) != tableDevices.end()) {
                continue;
            }
            extras.push_back({path, Describe(path, path, devDir), true, RealPath(path)});
        }
    }
    return extras;
}

}  // namespace

// Lists the ComN names first, gathering their paths and device numbers on the way, because Extras
// needs the complete table to leave out what it already covers.
std::vector<PortInfo> SystemPorts() {
    const std::string devDir = DeviceDir();
    std::vector<PortInfo> ports;
    std::vector<PortInfo> paths;  // the table's paths, to tell the extra ports from
    std::vector<dev_t> devices;
    for (int n = 1; n <= kMaxPortNumber; ++n) {
        const std::string name = ComPortName(n).str();
        const std::string path = winapi::ResolvePortPath(PortDevicePath(name).c_str());
        dev_t device = 0;
        const bool present = CharDevice(path, device);
        if (present) {
            // Only for a present port: otherwise the number is still the initial 0 and stands for
            // no device.
            devices.push_back(device);
        }
        // Here the description is the bare path, which Extras compares with; the one in ports may
        // carry a link target and by-id names as well.
        paths.push_back({name, path, present});
        ports.push_back(
            {name, Describe(name, path, devDir), present, present ? RealPath(path) : ""});
    }
    for (PortInfo& extra : Extras(devDir, paths, devices)) {
        ports.push_back(std::move(extra));
    }
    return ports;
}

std::string ClientPortName(std::string_view given) {
    // ComN names are tried first and come back in one spelling, so "COM3" gives "Com3"; a path is
    // returned exactly as given.
    if (PortNumber(given) != 0) {
        return CanonicalPortName(given);
    }
    // A path as the port layer takes it: absolute and plain.
    std::string path(given);
    if (!path.empty() && path[0] == '/' && !winapi::ResolvePortPath(path.c_str()).empty()) {
        return path;
    }
    return {};
}

std::string ClientPortsText() {
    return PortRangeText() + ", or the absolute path of a device";
}
