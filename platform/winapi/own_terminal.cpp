// Own terminals: the program's controlling terminal and those of its standard streams, learnt
// once, are never taken as a port, whichever node leads to them.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "serial_open.h"

namespace {

using winapi::serial::Descriptor;

// The kernel's number of a tty, also when it is reached through /dev/tty (which stats as a
// device of its own). TIOCGDEV and /proc give it in the kernel's encoding.
dev_t DecodeDevice(unsigned int encoded) {
    return makedev((encoded >> 8) & 0xfffu, (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u));
}

std::optional<dev_t> TtyDevice(int fd) {
#ifdef TIOCGDEV
    unsigned int encoded = 0;
    if (ioctl(fd, TIOCGDEV, &encoded) == 0) {
        return DecodeDevice(encoded);
    }
#endif
    return std::nullopt;
}

std::optional<dev_t> StatDevice(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        return st.st_rdev;
    }
    return std::nullopt;
}

// From /proc/self/stat (tty_nr), without opening the terminal.
std::optional<dev_t> ControllingTerminal() {
    const Descriptor file(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = file.get() < 0 ? -1 : read(file.get(), text, sizeof text - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    text[n] = '\0';
    const char* afterName = std::strrchr(text, ')');  // the name may hold anything but ')'
    unsigned int ttyNr = 0;
    if (afterName == nullptr || std::sscanf(afterName + 1, " %*c %*d %*d %*d %u", &ttyNr) != 1 ||
        ttyNr == 0) {
        return std::nullopt;
    }
    return DecodeDevice(ttyNr);
}

// The program's controlling terminal (also as /dev/tty) and the terminals of its standard
// input, output and error, each by its stat number and by the kernel's number of the tty.
struct OwnTerminals {
    std::optional<dev_t> devices[9];
    std::size_t count = 0;
};

OwnTerminals LearnOwnTerminals() {
    OwnTerminals own;
    own.devices[own.count++] = ControllingTerminal();
    struct stat st {};
    if (stat("/dev/tty", &st) == 0 && S_ISCHR(st.st_mode)) {
        own.devices[own.count++] = st.st_rdev;
    }
    for (int standard = 0; standard <= 2; ++standard) {
        if (isatty(standard)) {
            own.devices[own.count++] = StatDevice(standard);
            own.devices[own.count++] = TtyDevice(standard);
        }
    }
    return own;
}

// Learnt at the first open and kept: a program's standard streams and controlling terminal change
// only by its own doing (dup2 onto them, setsid, TIOCSCTTY), which ours never does once it runs
// ports; a forked child, which may, learns them afresh at its own first open.
std::mutex g_ownMutex;
bool g_ownKnown = false;  // guarded by g_ownMutex
OwnTerminals g_own;       // guarded by g_ownMutex

OwnTerminals Own() {
    std::lock_guard<std::mutex> lock(g_ownMutex);
    if (!g_ownKnown) {
        // The child's copy of the mutex is free again and of the terminals forgotten.
        static const int registered =
            pthread_atfork([] { g_ownMutex.lock(); }, [] { g_ownMutex.unlock(); },
                           [] {
                               g_ownKnown = false;
                               g_ownMutex.unlock();
                           });
        (void)registered;
        g_own = LearnOwnTerminals();
        g_ownKnown = true;
    }
    return g_own;
}

}  // namespace

namespace winapi::serial {

// The user's terminals are never a port. The port is known by the kernel's number of its tty,
// which is the same whichever node (/dev/tty, /dev/console, a link) led to it; by its stat
// number where the kernel does not tell.
bool IsOwnTerminal(int fd) {
    std::optional<dev_t> port = TtyDevice(fd);
    if (!port) {
        port = StatDevice(fd);
    }
    const OwnTerminals own = Own();
    for (std::size_t i = 0; port && i < own.count; ++i) {
        if (own.devices[i] == port) {
            return true;
        }
    }
    return false;
}

}  // namespace winapi::serial
