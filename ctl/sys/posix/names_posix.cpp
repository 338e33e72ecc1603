// Where the per-user files are on Linux (the XDG base directory rules), and the names file's
// reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "names.h"

namespace ctl {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

std::string Unreadable(const std::string& path) {
    return path + ": cannot be read: " + std::strerror(errno);
}

}  // namespace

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

bool ReadNamesFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    // Without O_NONBLOCK the open of a FIFO waits for a writer; a device could be worse.
    const Fd in{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (in.fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        error = Unreadable(path);
        return false;
    }
    struct stat st {};
    const bool stated = fstat(in.fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
        error = path + ": cannot be read: " + std::strerror(EISDIR);  // as a read would say
        return false;
    }
    if (!stated || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file, not a names file";
        return false;
    }
    text.resize(kMaxNamesFileBytes + 1);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(in.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = Unreadable(path);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return true;
}

}  // namespace ctl
