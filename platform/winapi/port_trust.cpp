// Port trust: a port in $QUORVAN_PORT_DIR is used only when nobody but this user and root could
// have put it there, and a refused open says why in one line, once.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "serial_error.h"
#include "serial_open.h"

namespace {

using winapi::serial::CodeForErrno;
using winapi::serial::Descriptor;
using winapi::serial::Port;
using winapi::serial::SayOnce;

std::mutex g_saidMutex;
std::set<std::string> g_said;

}  // namespace

namespace winapi::serial {

// One line on stderr for each subject (a port's path, a port directory), once per process: a
// refusal that every poll meets again would otherwise flood the terminal.
void SayOnce(const std::string& subject, const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(g_saidMutex);
        if (!g_said.insert(subject).second) {
            return;
        }
    }
    const std::string text = std::string(program_invocation_short_name) + ": " + line + "\n";
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t w = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        at += static_cast<std::size_t>(w);
    }
}

std::string NotUsed(const std::string& name, const std::string& path, const std::string& why) {
    return name + " is not used: " + (name == path ? "it" : path) + " " + why;
}

}  // namespace winapi::serial

namespace {

using winapi::serial::NotUsed;

int OpenRetrying(int dirFd, const char* path, int flags) {
    int fd;
    do {
        fd = openat(dirFd, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What a user who may not open a tty can do about it: join the group the tty is for (dialout on
// Debian). Nothing when no group may open it, or only root's.
std::string GroupHint(const struct stat& tty) {
    if ((tty.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || tty.st_gid == 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    char names[4096];
    if (getgrgid_r(tty.st_gid, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
        return {};
    }
    const std::string name = found->gr_name;
    return "; the port is for the group " + name + ": sudo adduser $USER " + name +
           ", then log in again";
}

// The open of `entry` (in dirFd) failed with err: where the code alone would leave the user
// guessing, one line says why. Returns the code to fail with.
DWORD OpenFailed(const Port& port, const char* name, int dirFd, const char* entry, int err) {
    struct stat st {};
    const bool found = fstatat(dirFd, entry, &st, 0) == 0;
    if (err == EACCES || err == EPERM) {
        const std::string hint = found && S_ISCHR(st.st_mode) ? GroupHint(st) : "";
        const std::string path = name == port.path ? "" : port.path + ": ";
        SayOnce(port.path,
                std::string(name) + " cannot be opened: " + path + "permission denied" + hint);
    } else if (err == ENXIO && found && S_ISCHR(st.st_mode)) {
        struct stat devTty {};
        if (stat("/dev/tty", &devTty) == 0 && devTty.st_rdev == st.st_rdev) {
            SayOnce(port.path,
                    NotUsed(name, port.path,
                            "is /dev/tty, the controlling terminal, and this program has none"));
        }
    }
    return CodeForErrno(err);
}

// Ttys that are no port and that an open would disturb: /dev/ptmx makes a new pseudo-terminal
// at each open, and the system console (and a virtual console) would be made raw and exclusive.
// Told by the device a node is (links and other names included) and by the console's name.
const char* NoPortWhy(const struct stat& st, const std::string& path) {
    if (path == "/dev/console" || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 1))) {
        return "is the system console";
    }
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2)) {
        return "is the pseudo-terminal multiplexer: each open makes a new pseudo-terminal";
    }
    if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 && minor(st.st_rdev) < 64) {
        return "is a virtual console";
    }
    return nullptr;
}

// Whether `entry` (in dirFd) is a tty that is no port; then said once. A container's console
// may be another tty bound over /dev/console: a link to it is known by its target's name.
bool NoPort(const Port& port, const char* name, int dirFd, const char* entry) {
    struct stat st {};
    if (fstatat(dirFd, entry, &st, 0) != 0) {
        st = {};
    }
    char target[32] = {};
    const ssize_t n = readlinkat(dirFd, entry, target, sizeof target - 1);
    const std::string path = n > 0 && std::string(target) == "/dev/console" ? target : port.path;
    const char* why = NoPortWhy(st, path);
    if (why != nullptr) {
        SayOnce(port.path, NotUsed(name, port.path, why));
    }
    return why != nullptr;
}

}  // namespace

namespace winapi::serial {

// Opens port.path into port.fd. A port in $QUORVAN_PORT_DIR, and a port named by its path (a
// link in /dev/serial/by-id, say), is opened through a descriptor of its directory, reached by a
// walk that checks every directory on the way (OpenTrustedDir), so that a link swapped after
// the check cannot lead elsewhere: the directories and the port's entry must be in no other
// hands than this user's and root's.
DWORD OpenPortFile(Port& port, const char* name) {
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const char* dirVariable = std::getenv(winapi::kPortDirVariable);
    const bool inPortDir = dirVariable != nullptr && dirVariable[0] != '\0';
    const std::size_t slash = port.path.find_last_of('/');
    if ((!inPortDir && name != port.path) || slash == std::string::npos) {
        if (NoPort(port, name, AT_FDCWD, port.path.c_str())) {
            return ERROR_ACCESS_DENIED;
        }
        port.fd = OpenRetrying(AT_FDCWD, port.path.c_str(), kFlags);  // the system's /dev
        return port.fd < 0 ? OpenFailed(port, name, AT_FDCWD, port.path.c_str(), errno)
                           : ERROR_SUCCESS;
    }
    const std::string dir = slash == 0 ? "/" : port.path.substr(0, slash);
    const std::string entry = port.path.substr(slash + 1);
    bool refused = false;
    const Descriptor dirFd(OpenTrustedDir(dir, entry, refused));
    if (refused) {
        return ERROR_ACCESS_DENIED;
    }
    if (dirFd.get() < 0) {
        const int err = errno;
        if (err == EACCES) {
            SayOnce(dir, "ports in " + dir +
                             " are not used: the directory cannot be reached "
                             "(permission denied)");
        }
        return CodeForErrno(err);
    }
    // A symlink's mode means nothing on Linux; its owner is what tells who placed it. What
    // does not exist is left to the open, which reports a missing port as such.
    struct stat st {};
    if (fstatat(dirFd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_uid != geteuid() && st.st_uid != 0) {
        SayOnce(port.path,
                NotUsed(name, port.path,
                        "belongs to another user (uid " + std::to_string(st.st_uid) + ")"));
        return ERROR_ACCESS_DENIED;
    }
    if (NoPort(port, name, dirFd.get(), entry.c_str())) {
        return ERROR_ACCESS_DENIED;
    }
    port.fd = OpenRetrying(dirFd.get(), entry.c_str(), kFlags);
    return port.fd < 0 ? OpenFailed(port, name, dirFd.get(), entry.c_str(), errno) : ERROR_SUCCESS;
}

}  // namespace winapi::serial
