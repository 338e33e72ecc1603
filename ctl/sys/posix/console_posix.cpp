// quorvan-ctl's console on Linux: the ending signals, the standard streams, waits that see the
// output go.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "client.h"
#include "console.h"
#include "ending.h"

namespace ctl {
namespace {

bool g_watchOutput = false;
bool g_outputClosed = false;             // standard output was closed when the program started
bool g_guarded[STDERR_FILENO + 1] = {};  // the streams given /dev/null

// Only async-signal-safe calls: the port goes back as it was found, then the process ends.
extern "C" void EndOnSignal(int signo) {
    winapi::ReleasePortsForExit();
    _exit(128 + signo);
}

}  // namespace

void InstallEndingHandlers() {
    winapi::InstallEndingHandler(EndOnSignal);
}

bool SleepFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        // Asking for no event still reports the output's end: POLLERR for a pipe without a
        // reader, POLLHUP for a terminal hung up.
        pollfd out{STDOUT_FILENO, 0, 0};
        if (ppoll(&out, g_watchOutput ? 1 : 0, &ts, nullptr) > 0) {
            OutputFailed((out.revents & POLLERR) != 0 ? std::strerror(EPIPE) : "hung up");
        }
    }
    return false;
}

void WatchOutput() {
    g_watchOutput = true;
}

void GuardStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free number: this one, the ones below being open.
            if (open("/dev/null", O_RDWR) == fd) {
                g_guarded[fd] = true;
                g_outputClosed = g_outputClosed || fd == STDOUT_FILENO;
            }
        }
    }
}

bool OutputClosedAtStart() {
    return g_outputClosed;
}

void CloseGuardedStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (g_guarded[fd]) {
            close(fd);
        }
    }
}

const char* OutputErrorText() {
    return std::strerror(errno);
}

// A program killed (SIGKILL) while it had the port leaves its exclusive flag behind.
std::string HeldPortHint(const std::string& port) {
    return " (a program that died may have left it exclusive: unplug the switch, or run "
           "quorvan-ctl release " +
           (port.empty() ? std::string("ComN") : port) + ")";
}

}  // namespace ctl
