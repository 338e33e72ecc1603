// Cost of one exchange with the switch as the utility makes it: open and configure the port,
// transfer, close. With the simulated switch instant this is our own overhead; paced at 9600 baud
// it should stay close to the line time (2 bytes: 2.1 ms, 16 bytes: 16.7 ms).
//
// Beside each, the floor: the same transfer with no more system calls than an exchange on a tty
// needs at the least, run interleaved with it until the ratio of the two is steady (`ratio`:
// utility / floor, medians). The counters `syscalls` and `floor_syscalls` are the system calls
// the exchanging thread makes per exchange, counted with strace attached to that thread alone (the
// simulated switch's thread is not counted); 0 when strace cannot attach, or with
// QUORVAN_BENCH_SYSCALLS=0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "afxwin.h"
#include "comport.h"
#include "switch_sim.h"

namespace {

struct Bench {
    explicit Bench(bool paced) {
        dir =
            std::filesystem::temp_directory_path() / ("quorvan-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        sim.PlaceInPortDir(dir.string(), 3);
        setenv("QUORVAN_PORT_DIR", dir.c_str(), 1);
        sim::Faults f;
        f.paced = paced;
        sim.SetFaults(f);
    }
    ~Bench() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    sim::SimulatedSwitch sim;
};

// ---- counting system calls ----------------------------------------------------------------

using Counts = std::map<std::string, long>;

bool Traced(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) {
            return std::stol(line.substr(10)) != 0;
        }
    }
    return false;
}

// The calls of this thread, by name, while fn runs `times` times under strace.
std::optional<Counts> Traced(const std::function<void()>& fn, int times) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    const std::string out = std::filesystem::temp_directory_path() /
                            ("quorvan-bench-strace-" + std::to_string(getpid()));
    const pid_t strace = fork();
    if (strace == 0) {
        const std::string target = std::to_string(tid);
        execlp("strace", "strace", "-qq", "-c", "-U", "name,calls", "-o", out.c_str(), "-p",
               target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (strace < 0) {
        return std::nullopt;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Traced(tid)) {
        int status = 0;
        if (waitpid(strace, &status, WNOHANG) == strace ||
            std::chrono::steady_clock::now() > until) {
            kill(strace, SIGKILL);
            waitpid(strace, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < times; ++i) {
        fn();
    }
    kill(strace, SIGINT);
    int status = 0;
    waitpid(strace, &status, 0);
    Counts counts;
    std::ifstream table(out);
    for (std::string line; std::getline(table, line);) {
        std::istringstream row(line);
        std::string name;
        long calls = 0;
        if (row >> name >> calls && name != "total") {
            counts[name] = calls;
        }
    }
    std::filesystem::remove(out);
    return counts;
}

// System calls per call of fn: `times` calls under strace, less strace's attachment alone.
// Printed once per label, by name, on standard error.
double SyscallsPer(const std::string& label, const std::function<void()>& fn, int times) {
    static std::map<std::string, double> known;
    if (const auto it = known.find(label); it != known.end()) {
        return it->second;
    }
    const char* count = std::getenv("QUORVAN_BENCH_SYSCALLS");
    if (count != nullptr && std::string(count) == "0") {
        return known[label] = 0;  // not counted (for a profiler, which strace would disturb)
    }
    const std::optional<Counts> idle = Traced([] {}, 0);
    const std::optional<Counts> busy = Traced(fn, times);
    if (!idle || !busy) {
        return known[label] = 0;
    }
    long total = 0;
    std::string detail;
    for (const auto& [name, calls] : *busy) {
        const auto before = idle->find(name);
        const long mine = calls - (before == idle->end() ? 0 : before->second);
        total += mine;
        if (mine > 0) {
            char part[64];
            std::snprintf(part, sizeof part, " %s=%.2f", name.c_str(),
                          static_cast<double>(mine) / times);
            detail += part;
        }
    }
    const double per = static_cast<double>(total) / times;
    std::fprintf(stderr, "%s: %.2f system calls per exchange:%s\n", label.c_str(), per,
                 detail.c_str());
    return known[label] = per;
}

// ---- the exchanges ------------------------------------------------------------------------

// Open, configure, one transfer, close: what every exchange of the utility costs.
void UtilityExchange(const std::function<void(CComPort&)>& transfer) {
    CComPort port("Com3");
    if (port.Open()) {
        transfer(port);
        port.Close();
    }
}

// The least an exchange on a tty does, ten calls: open, take it (TIOCEXCL), read the line, make it
// raw at 9600, write, wait, read, put the line back, let go, close. A read that comes in pieces
// (paced) costs a wait and a read a piece.
void FloorExchange(const std::string& path, const std::uint8_t* request, std::size_t n,
                   std::size_t want) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ioctl(fd, TIOCEXCL);
    termios found{};
    tcgetattr(fd, &found);
    termios raw = found;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    cfsetspeed(&raw, B9600);
    tcsetattr(fd, TCSANOW, &raw);
    (void)!write(fd, request, n);
    std::uint8_t answer[8];
    std::size_t got = 0;
    while (got < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1030) <= 0) {
            break;
        }
        const ssize_t r = read(fd, answer + got, want - got);
        if (r <= 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    benchmark::DoNotOptimize(answer);
    tcsetattr(fd, TCSANOW, &found);
    ioctl(fd, TIOCNXCL);
    close(fd);
}

constexpr std::uint8_t kStatusQuery[] = {STATUS_QUERY};
constexpr std::uint8_t kReadFrame[] = {FRAME_START, CMD_READ_BAND_MAP, 0, 0, 0, 0, 0, 0};

// ---- the two sides, interleaved -----------------------------------------------------------

using Side = std::function<void()>;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MicrosecondsOf(const Side& side) {
    const auto start = std::chrono::steady_clock::now();
    side();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Comparison {
    double utilityUs = 0;
    double floorUs = 0;
    int blocks = 0;
    double Ratio() const { return floorUs > 0 ? utilityUs / floorUs : 0; }
};

// The utility's exchange and the floor's, one after the other, in blocks of `pairs`: load from
// others on a shared machine falls on both alike. Blocks are added until the ratio of the two
// sides' medians, over all exchanges so far, moves less than 1% over the last three blocks (at
// most kMaxBlocks), and never fewer than eight.
Comparison Interleaved(const Side& utility, const Side& floor, int pairs) {
    constexpr int kMaxBlocks = 60;
    constexpr double kSteady = 0.01;
    std::vector<double> u;
    std::vector<double> f;
    std::vector<double> ratios;
    Comparison c;
    while (c.blocks < kMaxBlocks) {
        for (int i = 0; i < pairs; ++i) {
            // Which side goes first alternates too: neither always finds the pty just used.
            if (i % 2 == 0) {
                u.push_back(MicrosecondsOf(utility));
                f.push_back(MicrosecondsOf(floor));
            } else {
                f.push_back(MicrosecondsOf(floor));
                u.push_back(MicrosecondsOf(utility));
            }
        }
        ++c.blocks;
        c.utilityUs = Median(u);
        c.floorUs = Median(f);
        ratios.push_back(c.Ratio());
        const std::size_t n = ratios.size();
        if (n >= 8 && std::abs(ratios[n - 1] - ratios[n - 4]) <= kSteady * ratios[n - 1] &&
            std::abs(ratios[n - 1] - ratios[n - 2]) <= kSteady * ratios[n - 1] &&
            std::abs(ratios[n - 1] - ratios[n - 3]) <= kSteady * ratios[n - 1]) {
            break;
        }
    }
    return c;
}

void Compare(benchmark::State& state, const std::string& name, const Side& utility,
             const Side& floor) {
    const bool paced = state.range(0) != 0;
    const std::string label = name + "/paced:" + std::to_string(paced ? 1 : 0);
    const double calls = SyscallsPer(label, utility, paced ? 40 : 400);
    const double floorCalls = SyscallsPer(label + " floor", floor, paced ? 40 : 400);
    Comparison c;
    for (auto _ : state) {
        c = Interleaved(utility, floor, paced ? 10 : 100);
        state.SetIterationTime(c.utilityUs / 1e6);
    }
    state.counters["utility_us"] = c.utilityUs;
    state.counters["floor_us"] = c.floorUs;
    state.counters["ratio"] = c.Ratio();
    state.counters["blocks"] = c.blocks;
    state.counters["syscalls"] = calls;
    state.counters["floor_syscalls"] = floorCalls;
}

void StatusRoundTrip(benchmark::State& state) {
    Bench b(state.range(0) != 0);
    const std::string path = (b.dir / "com3").string();
    Compare(
        state, "StatusRoundTrip",
        [] {
            UtilityExchange([](CComPort& port) { benchmark::DoNotOptimize(port.QueryStatus()); });
        },
        [&] { FloorExchange(path, kStatusQuery, 1, 1); });
}

void Exchange8(benchmark::State& state) {
    Bench b(state.range(0) != 0);
    const std::string path = (b.dir / "com3").string();
    Compare(
        state, "Exchange8",
        [] {
            UtilityExchange([](CComPort& port) {
                CommandFrame frame = BuildReadBandMapFrame();
                benchmark::DoNotOptimize(port.Exchange(frame));
            });
        },
        [&] { FloorExchange(path, kReadFrame, 8, 8); });
}

}  // namespace

// One run of each is one interleaved comparison until its ratio is steady; the median exchange of
// the utility is its time. --benchmark_repetitions repeats the whole comparison.
#define QUORVAN_EXCHANGE_BENCHMARK(fn)  \
    BENCHMARK(fn)                       \
        ->ArgName("paced")              \
        ->Arg(0)                        \
        ->Arg(1)                        \
        ->Unit(benchmark::kMicrosecond) \
        ->UseManualTime()               \
        ->Iterations(1)

QUORVAN_EXCHANGE_BENCHMARK(StatusRoundTrip);
QUORVAN_EXCHANGE_BENCHMARK(Exchange8);

BENCHMARK_MAIN();
