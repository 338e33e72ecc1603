// Device names to tty paths. The accepted grammar is deliberately narrow: whatever string reaches
// CreateFileA, only one of these few paths, or a plain absolute path taken as itself, can ever
// come out of it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "winapi.h"

namespace {

constexpr const char kDevicePrefix[] = "\\\\.\\";  // \\.\ as Win32 writes it
constexpr int kMaxPort = 16;

bool EqualsIgnoringCase(const char* text, const char* lowerWord, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

// 1 to kMaxPort written plainly (no sign, no leading zero, nothing after), else 0.
int ParsePortNumber(const char* digits) {
    if (digits[0] < '1' || digits[0] > '9') {
        return 0;
    }
    int n = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        n = n * 10 + (*p - '0');
        if (n > kMaxPort) {
            return 0;  // also stops long digit runs before they overflow
        }
    }
    return n;
}

// Absolute, with no empty, "." or ".." part and no slash at the end: the path names the one
// node it seems to, and no \\.\ name is ever one.
bool PlainAbsolutePath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
        return false;
    }
    for (std::size_t at = 1; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

namespace winapi {

std::string ResolvePortPath(const char* devicePath) {
    if (devicePath == nullptr) {
        return {};
    }
    if (devicePath[0] == '/') {
        return PlainAbsolutePath(devicePath) ? std::string(devicePath) : std::string();
    }
    const std::size_t prefixLength = sizeof(kDevicePrefix) - 1;
    if (std::strncmp(devicePath, kDevicePrefix, prefixLength) != 0) {
        return {};
    }
    const char* name = devicePath + prefixLength;
    if (std::strlen(name) < 3 || !EqualsIgnoringCase(name, "com", 3)) {
        return {};
    }
    const int n = ParsePortNumber(name + 3);
    if (n == 0) {
        return {};
    }

    const char* dir = std::getenv(kPortDirVariable);
    if (dir != nullptr && dir[0] != '\0') {
        std::string path = dir;
        if (path.back() != '/') {
            path += '/';
        }
        return path + "com" + std::to_string(n);
    }
    if (n <= 8) {
        return "/dev/ttyUSB" + std::to_string(n - 1);
    }
    if (n <= 12) {
        return "/dev/ttyACM" + std::to_string(n - 9);
    }
    return "/dev/ttyS" + std::to_string(n - 13);
}

}  // namespace winapi
