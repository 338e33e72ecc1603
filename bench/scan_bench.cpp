// What discovery and the commands cost in the real dialog (Qt skin, offscreen): a scan over silent
// ports (each should cost its probe's write and the 1030 ms read time-out, plus at most 5 %), a
// scan over ports that do not exist (under 1 ms a port), and the time from a click on a mode radio
// to its frame arriving at the switch (within 2 ms). And quorvan-ctl's scan, which probes the
// ports side by side: over 16 silent ports (one time-out in all) beside the same 16 probes made
// one after the other, as its scan made them before; and with the switch on Com1 ahead of 15
// silent ports (no time-out at all).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <map>
#include <memory>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxqt.h"
#include "afxskin.h"
#include "comport.h"
#include "process.h"
#include "quorvan_dlg.h"
#include "quorvan_resources.h"
#include "switch_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
    Rig() {
        dir = std::filesystem::temp_directory_path() / ("quorvan-scan-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("QUORVAN_PORT_DIR", dir.c_str(), 1);
        previous = afx::SetMessageBoxPresenter([](const CString&, const CString&, UINT) {
            return IDOK;  // "Com port not found" and the like: closed at once
        });
        g_bDeviceLinked = FALSE;
        g_bPollTimerRunning = FALSE;
        testsupport::CreateModeless(dlg);
    }
    ~Rig() {
        dlg.DestroyWindow();
        afx::SetMessageBoxPresenter(previous);
        switches.clear();
        std::filesystem::remove_all(dir);
    }
    sim::SimulatedSwitch& Add(int n) {
        auto& s = switches[n];
        s = std::make_unique<sim::SimulatedSwitch>();
        s->PlaceInPortDir(dir.string(), n);
        return *s;
    }
    void Click(int id) { dlg.Model()->Click(dlg.Model()->IndexOf(id)); }

    std::filesystem::path dir;
    afx::MessageBoxPresenter previous;
    afx::qt::QtSkin skin;
    CQuorvanDlg dlg;
    std::map<int, std::unique_ptr<sim::SimulatedSwitch>> switches;
};

void ScanOverSilentPorts(benchmark::State& state) {
    Rig rig;
    const int silent = static_cast<int>(state.range(0));
    sim::Faults f;
    f.silent = true;
    for (int n = 1; n <= silent; ++n) {
        rig.Add(n).SetFaults(f);
    }
    for (auto _ : state) {
        rig.Click(IDC_AUTO_PORT);
    }
    // The budget: 1030 ms a silent port, plus 5 %.
    state.counters["budget_ms"] = 1030.0 * silent * 1.05;
}

void ScanOverMissingPorts(benchmark::State& state) {
    Rig rig;  // an empty port directory: sixteen ports that do not exist
    for (auto _ : state) {
        rig.Click(IDC_AUTO_PORT);
    }
    state.counters["ports"] = 16;  // a port costs the scan's time / 16
}

void ClickToFrame(benchmark::State& state) {
    Rig rig;
    auto& sw = rig.Add(3);
    rig.Click(IDC_AUTO_PORT);
    if (!g_bDeviceLinked) {
        state.SkipWithError("no switch found");
        return;
    }
    int radio = 0;
    for (auto _ : state) {
        sw.ClearRequests();
        const int id = IDC_ANT1 + (radio++ % 4);
        const auto clicked = Clock::now();
        rig.Click(id);
        const auto requests = sw.Requests();
        if (requests.empty()) {
            state.SkipWithError("no frame arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(requests[0].when - clicked).count());
    }
}

// The client's scan steps port by port: Com1 to Com16 each opened, probed and closed in turn.
void ClientScanPortByPort(benchmark::State& state) {
    Rig rig;
    sim::Faults f;
    f.silent = true;
    for (int n = 1; n <= 16; ++n) {
        rig.Add(n).SetFaults(f);
    }
    for (auto _ : state) {
        CComPort port{CString()};
        for (int n = 1; n <= 16; ++n) {
            benchmark::DoNotOptimize(port.Probe(n));
        }
    }
}

// quorvan-ctl find as a process; range(0): the switch's port (0 for none), the others silent.
void ClientFind(benchmark::State& state) {
    Rig rig;
    const int at = static_cast<int>(state.range(0));
    sim::Faults f;
    f.silent = true;
    for (int n = 1; n <= 16; ++n) {
        auto& sw = rig.Add(n);
        if (n != at) {
            sw.SetFaults(f);
        }
    }
    const std::map<std::string, std::string> env = {
        {"QUORVAN_PORT_DIR", rig.dir.string()}, {"QUORVAN_PORT", ""}, {"QUORVAN_TRACE", ""}};
    for (auto _ : state) {
        const ctltest::Result r = ctltest::Run(QUORVAN_CTL, {"find"}, env);
        if (r.exitCode != (at == 0 ? 3 : 0)) {
            state.SkipWithError("find went wrong");
            break;
        }
    }
}

}  // namespace

BENCHMARK(ClientScanPortByPort)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientFind)
    ->Arg(0)
    ->Arg(16)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ScanOverSilentPorts)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ScanOverMissingPorts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClickToFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    afx::RegisterModuleResources(QuorvanResources());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
