/*
 * Installs one handler for the ending signals, and clears an exclusive flag left on a tty that no
 * other process has open. The clearing resolves the port name, opens the tty, then walks /proc and
 * each process's descriptors to find holders, and touches the flag only when that search finds
 * neither a holder nor a process it was denied access to. Each early return carries its own
 * outcome, so the order of the checks decides what the caller is told.
 */
#include "ending.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "winapi.h"

namespace winapi {

void InstallEndingHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signo : kEndingSignals) {
        sigaddset(&action.sa_mask, signo);  // one ending at a time
    }
    // The mask must be complete before the first sigaction, since each call copies it; with a
    // single loop the first signals would not hold off the later ones.
    for (const int signo : kEndingSignals) {
        sigaction(signo, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

namespace {

constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;
constexpr unsigned kPtsFirstMajor = 136;  // Unix98 pty slaves: 136 to 143
constexpr unsigned kPtsLastMajor = 143;

// Owns one descriptor and closes it on every return path. A negative value from a failed open is
// allowed and never closed; copying is deleted because two owners would close the same number
// twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The pty index of a slave device, none for other ttys.
std::optional<unsigned> PtsIndex(dev_t dev) {
    const unsigned m = major(dev);
    if (m < kPtsFirstMajor || m > kPtsLastMajor) {
        return std::nullopt;
    }
    // Each major covers 256 minors, so major 137, minor 4 gives (137 - 136) * 256 + 4 = 260, the
    // terminal /dev/pts/260.
    return (m - kPtsFirstMajor) * 256 + minor(dev);
}

// The pty a master descriptor of a process is for ("tty-index" in its fdinfo).
std::optional<unsigned> MasterIndex(const std::string& pid, const char* fd) {
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) == 0) {
            // The 10 skips "tty-index:" itself; strtoul then passes over the blanks before the
            // number.
            return static_cast<unsigned>(std::strtoul(line.c_str() + 10, nullptr, 10));
        }
    }
    return std::nullopt;
}

std::string ProcessName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return pid + " (" + name + ")";
}

enum class Holds { No, Yes, LineEnd, Hidden };

// Whether process `pid` has the tty `dev` open, or is its line's other end.
Holds ProcessHolds(const std::string& pid, dev_t dev) {
    DIR* fds = opendir(("/proc/" + pid + "/fd").c_str());
    if (fds == nullptr) {
        // A process may end between the listing of /proc and this call; that counts as not
        // holding, whereas a denied directory must be reported as unknown.
        return errno == EACCES || errno == EPERM ? Holds::Hidden : Holds::No;  // else it ended
    }
    const std::optional<unsigned> index = PtsIndex(dev);
    bool holds = false;
    bool lineEnd = false;
    while (const dirent* entry = readdir(fds)) {
        struct stat st {};
        // Flag 0 follows the link in the fd directory, so st describes the open device and not the
        // link.
        if (entry->d_name[0] == '.' || fstatat(dirfd(fds), entry->d_name, &st, 0) != 0 ||
            !S_ISCHR(st.st_mode)) {
            continue;
        }
        holds = holds || st.st_rdev == dev;
        // Masters opened through ptmx share one device number, 5:2, so only the index from fdinfo
        // tells which slave a master belongs to.
        if (index && major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor) {
            lineEnd = lineEnd || MasterIndex(pid, entry->d_name) == index;
        }
    }
    closedir(fds);
    // Tested before `holds`: a process with both the master and the slave open is still the line's
    // other end and does not block the release.
    if (lineEnd) {
        return Holds::LineEnd;
    }
    return holds ? Holds::Yes : Holds::No;
}

// The other processes that have the tty open; `hidden` counts those that cannot be looked into.
std::vector<std::string> Holders(dev_t dev, int& hidden) {
    std::vector<std::string> holders;
    hidden = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        // An unreadable /proc counts as one hidden process, so that the empty list is not taken to
        // mean nobody has the tty open.
        hidden = 1;
        return holders;
    }
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Skips entries that are not process ids, and this process, whose own descriptor from
        // ReleaseStalePort would otherwise show up as a holder.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        switch (ProcessHolds(pid, dev)) {
            case Holds::Yes:
                holders.push_back(ProcessName(pid));
                break;
            case Holds::Hidden:
                ++hidden;
                break;
            case Holds::No:
            case Holds::LineEnd:
                break;
        }
    }
    closedir(proc);
    return holders;
}

bool Exclusive(int fd) {
    int on = 0;
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

}  // namespace

StaleRelease ReleaseStalePort(const char* devicePath) {
    using Outcome = StaleRelease::Outcome;
    StaleRelease r;
    r.device = ResolvePortPath(devicePath);
    if (r.device.empty()) {
        r.outcome = Outcome::NoSuchPort;
        return r;
    }
    // O_NOCTTY keeps the tty from becoming the controlling terminal, and O_NONBLOCK keeps the open
    // from waiting for a carrier.
    const Fd fd(open(r.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !isatty(fd.get())) {
        r.error = errno;  // the open's, fstat's, or ENOTTY from isatty
        // The kernel refuses an exclusive tty with EBUSY unless the caller is privileged, so an
        // ordinary user stops here, before any search for holders.
        r.outcome = r.error == EBUSY    ? Outcome::OnlyRoot
                    : r.error == ENOENT ? Outcome::NoSuchPort
                                        : Outcome::Failed;
        return r;
    }
    r.holders = Holders(st.st_rdev, r.hidden);
    if (!r.holders.empty() || r.hidden > 0) {
        // A known holder outweighs hidden processes: with one holder and three hidden the outcome
        // is InUse, with none and three it is CannotTell.
        r.outcome = r.holders.empty() ? Outcome::CannotTell : Outcome::InUse;
        return r;
    }
    // The flag belongs to the tty and not to a descriptor, so this new descriptor can see what
    // another process set.
    if (!Exclusive(fd.get())) {
        r.outcome = Outcome::NotExclusive;
        return r;
    }
    if (ioctl(fd.get(), TIOCNXCL) != 0 || Exclusive(fd.get())) {
        r.error = errno;
        r.outcome = Outcome::Failed;
        return r;
    }
    r.outcome = Outcome::Released;
    return r;
}

}  // namespace winapi
