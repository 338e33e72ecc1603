// The pseudo-terminal a simulated switch serves, and its links in port directories, placed the
// way the utility trusts them.
#include "sim_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sim::detail {

std::runtime_error SysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pseudo-terminal in raw mode at 9600 8N1, the master non-blocking. Throws std::runtime_error,
// leaving nothing open.
Pty OpenPty() {
    Pty p;
    auto fail = [&p](const std::string& what) {
        std::runtime_error e = SysError(what);
        CloseFd(p.slaveHold);
        CloseFd(p.master);
        return e;
    };
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0) {
        throw fail("posix_openpt");
    }
    if (::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0) {
        throw fail("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(p.master, name, sizeof name) != 0) {
        throw fail("ptsname_r");
    }
    p.path = name;
    termios tio{};
    if (::tcgetattr(p.master, &tio) != 0) {
        throw fail("tcgetattr");
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(p.master, TCSANOW, &tio) != 0) {
        throw fail("tcsetattr");
    }
    const int flags = ::fcntl(p.master, F_GETFL);
    if (flags < 0 || ::fcntl(p.master, F_SETFL, flags | O_NONBLOCK) != 0) {
        throw fail("fcntl");
    }
    p.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.slaveHold < 0) {
        throw fail("open " + p.path);
    }
    return p;
}

// Places link as a symbolic link to target, replacing one that is there.
void PlaceLink(const std::filesystem::path& link, const std::string& target) {
    namespace fs = std::filesystem;
    // A port directory others could write to is refused by the utility, whatever the umask.
    if (fs::create_directories(link.parent_path())) {
        fs::permissions(link.parent_path(), fs::perms::owner_all);
    }
    static std::atomic<unsigned> serial{0};
    fs::path temp = link;
    temp.replace_filename("." + link.filename().string() + ".tmp" + std::to_string(::getpid()) +
                          "." + std::to_string(serial.fetch_add(1)));
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_symlink(target, temp);
    // rename replaces an existing link in one step: there is never a moment without one.
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const std::runtime_error e = SysError("rename to " + link.string());
        fs::remove(temp, ec);
        throw e;
    }
}

}  // namespace sim::detail
