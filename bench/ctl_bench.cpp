// quorvan-ctl's costs: `status` as a whole process against the instant simulated switch (trace
// off and on), its start-up beside a C floor and /bin/true, `follow` from a frequency change in
// rigctld to the select frame on the wire, and from a RadioInfo packet to it, under a flood of
// packets and of radio numbers, and one exchange
// through a remote shack (ser2net and socat on loopback) against the local one. Run by hand:
// build/default/bench/ctl_bench (needs rigctld, ser2net and socat for the last two).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "comport.h"
#include "process.h"
#include "services.h"
#include "switch_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct PortDir {
    PortDir() {
        path = std::filesystem::temp_directory_path() /
               ("quorvan-ctl-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~PortDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void CtlStatusProcess(benchmark::State& state) {
    PortDir dir;
    sim::SimulatedSwitch sw;
    sw.PlaceInPortDir(dir.path.string(), 3);
    const std::map<std::string, std::string> env = {
        {"QUORVAN_PORT_DIR", dir.path.string()},
        {"QUORVAN_PORT", ""},
        {"QUORVAN_TRACE", state.range(0) ? "/dev/null" : ""}};
    for (auto _ : state) {
        const auto r = ctltest::Run(QUORVAN_CTL, {"--port", "Com3", "status"}, env);
        if (r.exitCode != 0) {
            state.SkipWithError(r.err.c_str());
            break;
        }
    }
}
BENCHMARK(CtlStatusProcess)
    ->ArgName("trace")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// quorvan-ctl's start-up beside its floors, in one run: status beside a C program that does only
// what asking the switch takes (status_floor: open, raw 9600 8N1, the query, one byte, print it),
// --version beside /bin/true.
enum class StartUpOf { Status, StatusFloor, Version, True };

void StartUp(benchmark::State& state, StartUpOf of) {
    PortDir dir;
    sim::SimulatedSwitch sw;
    sw.PlaceInPortDir(dir.path.string(), 3);
    const std::map<std::string, std::string> env = {
        {"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", ""}, {"QUORVAN_TRACE", ""}};
    const auto [program, args] = [&]() -> std::pair<std::string, std::vector<std::string>> {
        switch (of) {
            case StartUpOf::Status:
                return {QUORVAN_CTL, {"--port", "Com3", "status"}};
            case StartUpOf::StatusFloor:
                return {STATUS_FLOOR, {(dir.path / "com3").string()}};
            case StartUpOf::Version:
                return {QUORVAN_CTL, {"--version"}};
            case StartUpOf::True:
                break;
        }
        return {"/bin/true", {}};
    }();
    for (auto _ : state) {
        const auto r = ctltest::Run(program, args, env);
        if (r.exitCode != 0) {
            state.SkipWithError(r.err.c_str());
            break;
        }
    }
}
BENCHMARK_CAPTURE(StartUp, status, StartUpOf::Status)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StartUp, status_floor, StartUpOf::StatusFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StartUp, version, StartUpOf::Version)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StartUp, bin_true, StartUpOf::True)->Unit(benchmark::kMicrosecond);

// Page event streams open on serve, each read as a browser reads it, for the follower inside
// serve to work beside.
class PageStreams {
  public:
    // False when serve did not take them within 10 s.
    bool Open(int port, int count) {
        const auto until = Clock::now() + 10s;
        while (static_cast<int>(fds_.size()) < count && Clock::now() < until) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            const std::string request =
                "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
                close(fd);
                std::this_thread::sleep_for(20ms);
                continue;
            }
            fds_.push_back(fd);
        }
        reader_ = std::thread([this] { Read(); });
        return static_cast<int>(fds_.size()) == count;
    }
    ~PageStreams() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        for (const int fd : fds_) {
            close(fd);
        }
    }
    // The bytes the streams have read, all of them.
    std::size_t Bytes() const { return bytes_; }

  private:
    void Read() {
        std::vector<pollfd> polled;
        for (const int fd : fds_) {
            polled.push_back({fd, POLLIN, 0});
        }
        char buffer[4096];
        while (!stop_) {
            if (poll(polled.data(), polled.size(), 100) <= 0) {
                continue;
            }
            for (pollfd& p : polled) {
                if ((p.revents & POLLIN) != 0) {
                    const ssize_t n = recv(p.fd, buffer, sizeof buffer, 0);
                    bytes_ += n > 0 ? static_cast<std::size_t>(n) : 0;
                }
            }
        }
    }
    std::vector<int> fds_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytes_{0};
};

constexpr int kPageStreams = 10;

// follow as its own command, or inside serve with kPageStreams page streams open.
std::vector<std::string> FollowerArgs(bool inServe, int httpPort,
                                      const std::vector<std::string>& source) {
    std::vector<std::string> args = {"follow"};
    if (inServe) {
        args = {"serve", "--listen", "127.0.0.1:" + std::to_string(httpPort)};
    }
    args.insert(args.end(), source.begin(), source.end());
    return args;
}

// A frequency change straight to rigctld ("F"), then the wait for the select frame.
bool SetFrequency(int port, long hz) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const std::string request = "F " + std::to_string(hz) + "\n";
    ok = ok && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(request.size());
    char reply[64];
    ok = ok && recv(fd, reply, sizeof reply, 0) > 0;
    close(fd);
    return ok;
}

void FollowBandChangeToSelect(benchmark::State& state) {
    if (ctltest::FindProgram("rigctld").empty()) {
        state.SkipWithError("needs rigctld");
        return;
    }
    PortDir dir;
    sim::SimulatedSwitch sw;
    sim::SwitchState s;
    s.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};  // 40M: 2, 20M: 3
    sw.SetState(s);
    sw.PlaceInPortDir(dir.path.string(), 3);
    std::mutex m;
    std::condition_variable cv;
    std::optional<Clock::time_point> selectedAt;
    sw.OnRequest([&](const sim::Request& r) {
        if (r.bytes.size() == 8 && r.bytes[1] == 0x41) {
            std::lock_guard<std::mutex> lock(m);
            selectedAt = r.when;
            cv.notify_all();
        }
    });
    ctltest::Rigctld rig;
    if (!rig.Start() || !SetFrequency(rig.Port(), 7'100'000)) {
        state.SkipWithError("rigctld did not start");
        return;
    }
    const bool inServe = state.range(0) != 0;
    const int httpPort = ctltest::FreeTcpPort();
    ctltest::Process follow(
        QUORVAN_CTL, FollowerArgs(inServe, httpPort, {"--rig", rig.Address()}),
        {{"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
    PageStreams streams;
    if (inServe && !streams.Open(httpPort, kPageStreams)) {
        state.SkipWithError("serve took no event streams");
        return;
    }
    const auto waitSelect = [&] {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 5s, [&] { return selectedAt.has_value(); });
    };
    if (!waitSelect()) {
        state.SkipWithError("follow selected nothing");
        return;
    }
    long hz = 14'074'000;
    double worst = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(m);
            selectedAt.reset();
        }
        // At a random point of the poll period, as a real band change comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + std::rand() % 400));
        const auto changed = Clock::now();
        SetFrequency(rig.Port(), hz);
        if (!waitSelect()) {
            state.SkipWithError("no select frame");
            break;
        }
        const double seconds = std::chrono::duration<double>(*selectedAt - changed).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1000);
        hz = hz == 14'074'000 ? 7'100'000 : 14'074'000;
    }
    state.counters["worst_ms"] = worst;
    state.counters["stream_bytes"] = static_cast<double>(streams.Bytes());
    follow.Signal(SIGTERM);
    follow.Wait(5s);
    rig.Kill();
}
BENCHMARK(FollowBandChangeToSelect)
    ->ArgName("serve")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A RadioInfo as N1MM Logger+ sends it, on the frequency (tens of Hz).
std::string RadioInfoPacket(long freq, long radioNr = 1) {
    const std::string f = std::to_string(freq);
    return R"(<?xml version="1.0" encoding="utf-8"?><RadioInfo><app>N1MM</app>)"
           "<StationName>SHACK-PC</StationName><RadioNr>" +
           std::to_string(radioNr) + "</RadioNr><Freq>" + f + "</Freq><TXFreq>" + f +
           "</TXFreq><Mode>CW</Mode><OpCall>DL1ABC</OpCall><IsRunning>False</IsRunning>"
           "<FocusEntry>2884</FocusEntry><EntryWindowHwnd>1312</EntryWindowHwnd><Antenna>2"
           "</Antenna><Rotors></Rotors><FocusRadioNr>1</FocusRadioNr><IsStereo>False</IsStereo>"
           "<IsSplit>False</IsSplit><ActiveRadioNr>1</ActiveRadioNr><IsTransmitting>False"
           "</IsTransmitting><FunctionKeyCaption></FunctionKeyCaption><RadioName>IC-7610"
           "</RadioName><AuxAntSelected>-1</AuxAntSelected><AuxAntSelectedName>"
           "</AuxAntSelectedName><IsConnected>True</IsConnected></RadioInfo>";
}

// A packet sent to follow --n1mm on loopback, to the select frame on the simulator's wire. The
// counters part it: to the first request (the band-map read: follow's own reaction) and from
// there to the select (the exchange with the switch).
void FollowPacketToSelect(benchmark::State& state) {
    PortDir dir;
    sim::SimulatedSwitch sw;
    sim::SwitchState s;
    s.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};  // 40M: 2, 20M: 3
    sw.SetState(s);
    sw.PlaceInPortDir(dir.path.string(), 3);
    std::mutex m;
    std::condition_variable cv;
    std::optional<Clock::time_point> firstAt;
    std::optional<Clock::time_point> selectedAt;
    sw.OnRequest([&](const sim::Request& r) {
        std::lock_guard<std::mutex> lock(m);
        if (!firstAt) {
            firstAt = r.when;
        }
        if (r.bytes.size() == 8 && r.bytes[1] == 0x41) {
            selectedAt = r.when;
            cv.notify_all();
        }
    });
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A free port: one the system hands out, given back for follow to bind.
    socklen_t length = sizeof to;
    bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    getsockname(fd, reinterpret_cast<sockaddr*>(&to), &length);
    const std::string port = std::to_string(ntohs(to.sin_port));
    close(fd);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool inServe = state.range(0) != 0;
    const int httpPort = ctltest::FreeTcpPort();
    ctltest::Process follow(
        QUORVAN_CTL, FollowerArgs(inServe, httpPort, {"--n1mm", port}),
        {{"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
    PageStreams streams;
    if (inServe && !streams.Open(httpPort, kPageStreams)) {
        state.SkipWithError("serve took no event streams");
        close(fd);
        return;
    }
    const auto send = [&](long freq) {
        std::lock_guard<std::mutex> lock(m);
        firstAt.reset();
        selectedAt.reset();
        const std::string p = RadioInfoPacket(freq);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return Clock::now();
    };
    const auto waitSelect = [&] {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 2s, [&] { return selectedAt.has_value(); });
    };
    // Until it listens: the first packets may find no socket yet.
    bool started = false;
    for (int i = 0; i < 50 && !started; ++i) {
        send(710000);
        started = waitSelect();
    }
    if (!started) {
        state.SkipWithError("follow selected nothing");
        close(fd);
        return;
    }
    std::vector<double> total;
    std::vector<double> reaction;
    std::vector<double> exchange;
    long freq = 1407400;
    for (auto _ : state) {
        // Past follow's least time between two band changes (250 ms): its reaction, not its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(270 + std::rand() % 80));
        const auto sent = send(freq);
        if (!waitSelect()) {
            state.SkipWithError("no select frame");
            break;
        }
        std::lock_guard<std::mutex> lock(m);
        state.SetIterationTime(std::chrono::duration<double>(*selectedAt - sent).count());
        total.push_back(std::chrono::duration<double, std::milli>(*selectedAt - sent).count());
        reaction.push_back(std::chrono::duration<double, std::milli>(*firstAt - sent).count());
        exchange.push_back(
            std::chrono::duration<double, std::milli>(*selectedAt - *firstAt).count());
        freq = freq == 1407400 ? 710000 : 1407400;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    const auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    state.counters["median_ms"] = median(total);
    state.counters["worst_ms"] = worst(total);
    state.counters["reaction_median_ms"] = median(reaction);
    state.counters["reaction_worst_ms"] = worst(reaction);
    state.counters["exchange_median_ms"] = median(exchange);
    state.counters["exchange_worst_ms"] = worst(exchange);
    state.counters["stream_bytes"] = static_cast<double>(streams.Bytes());
    close(fd);
    follow.Signal(SIGTERM);
    follow.Wait(5s);
}
BENCHMARK(FollowPacketToSelect)
    ->ArgName("serve")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(1)
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) {
                            return *std::max_element(v.begin(), v.end());
                        })
    ->Unit(benchmark::kMillisecond);

// follow --n1mm on a free loopback port against the simulated switch (paced: 9600 baud), once it
// has taken a first packet; packets go out through Send.
class PacketFollowRun {
  public:
    explicit PacketFollowRun(bool paced) {
        sim::SwitchState s;
        s.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};  // 40M: 2, 20M: 3
        sw.SetState(s);
        sim::Faults f;
        f.paced = paced;
        sw.SetFaults(f);
        sw.PlaceInPortDir(dir.path.string(), 3);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof to_;
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bind(probe, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
        getsockname(probe, reinterpret_cast<sockaddr*>(&to_), &length);
        close(probe);
        follow = std::make_unique<ctltest::Process>(
            QUORVAN_CTL,
            std::vector<std::string>{"follow", "--n1mm", std::to_string(ntohs(to_.sin_port))},
            std::map<std::string, std::string>{{"QUORVAN_PORT_DIR", dir.path.string()},
                                               {"QUORVAN_PORT", "Com3"},
                                               {"QUORVAN_TRACE", ""}});
        for (int i = 0; i < 100 && sw.State().modeCode != 2; ++i) {
            Send(RadioInfoPacket(710000));
            std::this_thread::sleep_for(50ms);
        }
        started = sw.State().modeCode == 2;
    }
    ~PacketFollowRun() {
        close(fd_);
        follow->Signal(SIGTERM);
        follow->Wait(5s);
    }
    void Send(const std::string& p) const {
        sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    // follow's resident memory, from /proc.
    double RssMb() const {
        std::ifstream status("/proc/" + std::to_string(follow->Pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stod(line.substr(6)) / 1024;
            }
        }
        return 0;
    }

    PortDir dir;
    sim::SimulatedSwitch sw;
    std::unique_ptr<ctltest::Process> follow;
    bool started = false;

  private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// 10,000 packets a second for 3 s, 20M and 40M in turn, the last on 20M: the frames and antenna
// changes on the wire during the flood and after it, how long after it the switch still changed,
// and whether it ended on the last reading's antenna. Arg 1: the switch at 9600 baud.
void FollowPacketFlood(benchmark::State& state) {
    for (auto _ : state) {
        PacketFollowRun run(state.range(0) != 0);
        if (!run.started) {
            state.SkipWithError("follow selected nothing");
            return;
        }
        run.sw.ClearRequests();
        const std::string packets[] = {RadioInfoPacket(1407400), RadioInfoPacket(710000)};
        const auto start = Clock::now();
        long sent = 0;
        while (Clock::now() - start < 3s) {
            // 10 packets each millisecond.
            const auto due = start + std::chrono::microseconds(sent * 100);
            if (Clock::now() < due) {
                std::this_thread::sleep_until(due);
            }
            run.Send(packets[sent % 2]);
            ++sent;
        }
        if (sent % 2 == 1) {
            run.Send(packets[0]);  // the last on 20M
            ++sent;
        }
        const auto end = Clock::now();
        // Done once the wire has been still for 2 s.
        std::size_t seen = 0;
        auto stillSince = Clock::now();
        while (Clock::now() - stillSince < 2s) {
            std::this_thread::sleep_for(50ms);
            if (run.sw.RequestCount() != seen) {
                seen = run.sw.RequestCount();
                stillSince = Clock::now();
            }
        }
        std::size_t frames = 0;
        std::size_t selects = 0;
        Clock::time_point last = end;
        for (const sim::Request& r : run.sw.Requests()) {
            ++frames;
            selects += r.bytes.size() == 8 && r.bytes[1] == 0x41;
            last = std::max(last, r.when);
        }
        state.counters["packets"] = static_cast<double>(sent);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["antenna_changes"] = static_cast<double>(selects);
        state.counters["changes_per_s"] = static_cast<double>(selects) / 3;
        state.counters["after_flood_ms"] =
            std::chrono::duration<double, std::milli>(last - end).count();
        state.counters["last_wins"] = run.sw.State().modeCode == 3 ? 1 : 0;
    }
}
BENCHMARK(FollowPacketFlood)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 300,000 RadioInfo packets, each with a radio number not sent before: follow's resident memory
// before and after (the radios it keeps are bounded, whatever numbers come).
void FollowPacketsOfNewRadioNumbers(benchmark::State& state) {
    for (auto _ : state) {
        PacketFollowRun run(false);
        if (!run.started) {
            state.SkipWithError("follow selected nothing");
            return;
        }
        const double before = run.RssMb();
        for (long nr = 1; nr <= 300'000; ++nr) {
            run.Send(RadioInfoPacket(1407400, nr));
            if (nr % 1000 == 0) {
                std::this_thread::sleep_for(1ms);  // not past the socket's buffer
            }
        }
        // Its answer to the last one: radio 1 on 20M again.
        run.Send(RadioInfoPacket(1407400));
        for (int i = 0; i < 200 && run.sw.State().modeCode != 3; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        state.counters["rss_before_mb"] = before;
        state.counters["rss_after_mb"] = run.RssMb();
    }
}
BENCHMARK(FollowPacketsOfNewRadioNumbers)->Iterations(1)->Unit(benchmark::kMillisecond);

// One band-map read, open to close, on com3 of the port directory.
void ExchangeOn(benchmark::State& state, const std::string& dir) {
    setenv("QUORVAN_PORT_DIR", dir.c_str(), 1);
    for (auto _ : state) {
        CComPort port(CString("Com3"));
        if (!port.Open()) {
            state.SkipWithError("the port does not open");
            break;
        }
        CommandFrame frame = BuildReadBandMapFrame();
        const BOOL whole = port.ExchangeWhole(frame);
        port.Close();
        if (!whole) {
            state.SkipWithError("no whole answer");
            break;
        }
    }
}

void ExchangeLocal(benchmark::State& state) {
    PortDir dir;
    sim::SimulatedSwitch sw;
    sw.PlaceInPortDir(dir.path.string(), 3);
    ExchangeOn(state, dir.path.string());
}
BENCHMARK(ExchangeLocal)->Unit(benchmark::kMillisecond);

void ExchangeRemoteShack(benchmark::State& state) {
    if (ctltest::FindProgram("ser2net").empty() || ctltest::FindProgram("socat").empty()) {
        state.SkipWithError("needs ser2net and socat");
        return;
    }
    PortDir dir;
    std::filesystem::create_directories(dir.path / "ports");
    std::filesystem::permissions(dir.path / "ports", std::filesystem::perms::owner_all);
    sim::SimulatedSwitch sw;
    const int tcp = ctltest::FreeTcpPort();
    const auto config = dir.path / "ser2net.yaml";
    std::ofstream(config)
        << "connection: &switch\n    accepter: tcp,127.0.0.1," << tcp
        << "\n    connector: serialdev," << sw.TtyPath()
        << ",9600n81,local\n    options:\n      kickolduser: true\n      chardelay: "
        << (state.range(0) ? "true" : "false") << "\n";
    ctltest::Process ser2net(
        ctltest::FindProgram("ser2net"),
        {"-n", "-u", "-c", config.string(), "-P", (dir.path / "ser2net.pid").string()});
    if (!ctltest::WaitForListener(tcp, 5s)) {
        state.SkipWithError("ser2net did not start");
        return;
    }
    const std::string link = (dir.path / "ports" / "com3").string();
    ctltest::Process socat(ctltest::FindProgram("socat"), {"pty,link=" + link + ",raw,echo=0",
                                                           "tcp:127.0.0.1:" + std::to_string(tcp)});
    for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ExchangeOn(state, (dir.path / "ports").string());
}
// ser2net's chardelay (on by default) waits some character times for more bytes before sending.
BENCHMARK(ExchangeRemoteShack)->ArgName("chardelay")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
