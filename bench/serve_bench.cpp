// quorvan-ctl serve's costs, against the instant simulated switch: a change on the switch to the
// event on a stream (one poll at most), GET /api/status on a kept-alive connection, and the CPU
// of the serve process with 50 idle event streams open. Run by hand:
// build/default/bench/serve_bench [SECONDS of idle, 10 by default].
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serve_support.h"
#include "switch_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kBands[] = {"160M", "80M", "60M", "40M", "30M",
                              "20M",  "17M", "15M", "12M", "10M"};

struct PortDir {
    PortDir() {
        path = std::filesystem::temp_directory_path() /
               ("quorvan-serve-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~PortDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("%-34s n=%-5zu median %8.3f ms  p90 %8.3f ms  max %8.3f ms\n", what, ms.size(),
                at(0.5), at(0.9), ms.back());
}

// Set on the switch, then the stream's status event that shows it.
std::vector<double> ChangeToEvent(ctltest::ServeProcess& serve, sim::SimulatedSwitch& sw, int n) {
    auto events = ctltest::OpenEvents(serve);
    events->ReadUntil(
        [](const std::string& t) { return t.find("event: map") != std::string::npos; }, 5s);
    std::vector<double> ms;
    std::minstd_rand random(12345);
    std::uniform_int_distribution<int> wait(0, 600);
    for (int i = 0; i < n; ++i) {
        const int band = i % 10 + 1;
        const std::string want = std::string("\"band\":\"") + kBands[band - 1] + "\"";
        // At any point of the poll's interval, not just after the poll that sent the last event.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
        events->ReadFor(0ms);
        const std::size_t from = events->Text().size();
        const auto set = Clock::now();
        sw.SetBand(static_cast<std::uint8_t>(band));
        if (!events->ReadUntil(
                [&](const std::string& t) { return t.find(want, from) != std::string::npos; },
                5s)) {
            std::fprintf(stderr, "no event for %s\n", kBands[band - 1]);
            break;
        }
        ms.push_back(Ms(Clock::now() - set));
    }
    return ms;
}

std::vector<double> StatusLatency(ctltest::ServeProcess& serve, int n) {
    auto client = serve.Client();
    client->set_keep_alive(true);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        const auto r = client->Get("/api/status");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "GET /api/status failed\n");
            break;
        }
        ms.push_back(Ms(Clock::now() - start));
    }
    return ms;
}

// The CPU time of all a process's threads, in seconds (/proc/PID/task/*/schedstat: nanoseconds
// on the CPU; stat's ticks are too coarse for an idle process).
double CpuSeconds(pid_t pid) {
    double total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns / 1e9;
        }
    }
    return total;
}

void IdleCpu(ctltest::ServeProcess& serve, int seconds) {
    std::vector<std::unique_ptr<ctltest::RawClient>> streams;
    for (int i = 0; i < 50; ++i) {
        streams.push_back(ctltest::OpenEvents(serve));
    }
    for (auto& s : streams) {
        s->ReadUntil([](const std::string& t) { return t.find("event: map") != std::string::npos; },
                     5s);
    }
    const double before = CpuSeconds(serve.Proc().Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(serve.Proc().Pid()) - before;
    std::printf("%-34s %d s: %.4f s of CPU, %.3f %% of a core (poll included)\n",
                "CPU, 50 idle event streams", seconds, cpu, 100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    PortDir dir;
    sim::SimulatedSwitch sw;
    sim::SwitchState state;
    state.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};
    state.modeCode = 3;
    state.bandCode = 6;
    sw.SetState(state);
    sw.PlaceInPortDir(dir.path.string(), 3);
    ctltest::ServeProcess serve(
        {},
        {{"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
    if (!serve.Started()) {
        std::fprintf(stderr, "serve did not start: %s\n", serve.Proc().Err().c_str());
        return 1;
    }
    Report("change on the switch to the event", ChangeToEvent(serve, sw, 40));
    Report("GET /api/status (kept alive)", StatusLatency(serve, 2000));
    IdleCpu(serve, idleSeconds);
    return 0;
}
