// startup_tty PROGRAM [ARGS...]: starts PROGRAM on a pseudo-terminal of 120 x 40 and prints
// first_paint_ms=... max_rss_kb=...: from just before the fork to the last byte of its first
// full paint (the output then stays quiet for kQuiet), and its peak memory. A terminal program's
// paint is the bytes it writes; what it draws is checked by a text that the screen must show
// (--expect TEXT), so that a program that fails early is no fast start.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec_clock.h"

namespace {

constexpr int kQuietMs = 150;
constexpr int kGiveUpMs = 10000;

int Usage() {
    std::fputs("usage: startup_tty --expect TEXT PROGRAM [ARGS...]\n", stderr);
    return 2;
}

// Reads what the program writes until it has been quiet for kQuietMs after its first byte; the
// time of the last byte, or -1.
std::int64_t ReadFirstPaint(int master, std::string& screen) {
    const std::int64_t start = bench::MonotonicNs();
    std::int64_t last = -1;
    for (;;) {
        const std::int64_t now = bench::MonotonicNs();
        if ((now - start) / 1'000'000 > kGiveUpMs) {
            return -1;
        }
        pollfd p{master, POLLIN, 0};
        const int wait = last < 0 ? 100 : kQuietMs - static_cast<int>((now - last) / 1'000'000);
        if (last >= 0 && wait <= 0) {
            return last;
        }
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            return last;  // it ended (or hung up)
        }
        screen.append(buffer, static_cast<std::size_t>(n));
        last = bench::MonotonicNs();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "--expect") != 0) {
        return Usage();
    }
    const std::string expect = argv[2];
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    int master = -1;
    const std::int64_t start = bench::MonotonicNs();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("startup_tty: forkpty");
        return 2;
    }
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "startup_tty: %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    std::string screen;
    const std::int64_t painted = ReadFirstPaint(master, screen);
    kill(child, SIGTERM);
    // Whatever it writes while it ends, so that it never blocks on a full terminal.
    std::string rest;
    ReadFirstPaint(master, rest);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    close(master);
    if (painted < 0 || screen.find(expect) == std::string::npos) {
        std::fprintf(stderr, "startup_tty: %s never showed \"%s\"; it wrote:\n%s\n", argv[3],
                     expect.c_str(), screen.c_str());
        return 1;
    }
    std::printf("first_paint_ms=%.2f max_rss_kb=%ld\n", double(painted - start) / 1e6,
                usage.ru_maxrss);
    return 0;
}
