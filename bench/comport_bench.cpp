// Cost of one exchange with the switch as the utility makes it: open and configure the port,
// transfer, close. With the simulated switch instant this is our own overhead; paced at 9600 baud
// it should stay close to the line time (2 bytes: 2.1 ms, 16 bytes: 16.7 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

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

// Open, configure, one transfer, close: what every exchange of the utility costs.
template <class Transfer>
void RoundTrips(benchmark::State& state, Transfer transfer) {
    Bench b(state.range(0) != 0);
    for (auto _ : state) {
        CComPort port("Com3");
        if (!port.Open()) {
            state.SkipWithError("open failed");
            break;
        }
        transfer(port);
        port.Close();
    }
}

void StatusRoundTrip(benchmark::State& state) {
    RoundTrips(state, [](CComPort& port) { benchmark::DoNotOptimize(port.QueryStatus()); });
}

void Exchange8(benchmark::State& state) {
    RoundTrips(state, [](CComPort& port) {
        CommandFrame frame = BuildReadBandMapFrame();
        benchmark::DoNotOptimize(port.Exchange(frame));
    });
}

}  // namespace

BENCHMARK(StatusRoundTrip)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(Exchange8)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
