// bench_exec PROGRAM [ARGS...]: runs PROGRAM with the time of its exec in QUORVAN_BENCH_EXEC_NS, so
// that a start-up benchmark can count from the very start of the process. Kept free of Qt so that
// its own peak memory, which getrusage carries across the exec, stays far below any program's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec_clock.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bench_exec PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const std::string now = std::to_string(bench::MonotonicNs());
    if (setenv(bench::kExecTimeVariable, now.c_str(), 1) != 0) {
        std::perror("bench_exec: setenv");
        return 2;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "bench_exec: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
