// The clock the start-up benchmarks count on, shared by bench_exec (no Qt) and the programs.
#pragma once

#include <cstdint>
#include <ctime>

namespace bench {

// bench_exec sets it, in nanoseconds of CLOCK_MONOTONIC, just before it executes the program.
inline constexpr const char* kExecTimeVariable = "QUORVAN_BENCH_EXEC_NS";

inline std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace bench
