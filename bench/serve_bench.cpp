// quorvan-ctl serve's costs, against the instant simulated switch: a change on the switch to the
// event on a stream (one poll at most); GET /api/status on a kept-alive connection beside a
// floor (a bare epoll server in this process answering the same bytes); a closed connection's
// end; the CPU of idle streams and idle kept-alive connections; the threads and address space;
// 300 slow clients of one address against a normal client and an open stream; resident memory
// through a header flood and a chunked body flood. Run by hand:
// build/default/bench/serve_bench [SECONDS of idle, 10 by default].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Band code n stands at index n - 1: after SetBand(7) the stream is expected to show "17M".
const char* const kBands[] = {"160M", "80M", "60M", "40M", "30M",
                              "20M",  "17M", "15M", "12M", "10M"};

// Directory with the simulated port, one per process id. Declared first in main, it is removed
// only after serve and the switch are gone.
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

// Gives -1 for no samples. With an even count it takes the upper middle one, where Report takes
// the lower: of 3000 samples, element 1500 here and 1499 there.
double Median(std::vector<double> ms) {
    if (ms.empty()) {
        return -1;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-44s no answer\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Rounds the index down: for 3000 samples p90 is element 2699 (0.9 * 2999 = 2699.1).
    const auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("%-44s n=%-5zu median %8.3f ms  p90 %8.3f ms  max %8.3f ms\n", what, ms.size(),
                at(0.5), at(0.9), ms.back());
}

// A field of /proc/PID/status in kB (VmRSS, VmSize) or as a count (Threads).
long ProcStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole field name match, not just its beginning. stol then skips the
        // blanks and stops before any " kB"; -1 means that the process or the field is not there.
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The CPU time of all a process's threads, in seconds (/proc/PID/task/*/schedstat: nanoseconds
// on the CPU; stat's ticks are too coarse for an idle process).
double CpuSeconds(pid_t pid) {
    // Only the first number of each schedstat is read. A thread that ends between the listing and
    // the open adds nothing, and the time of threads already gone is not in the sum, so a
    // difference of two calls describes the threads alive at both.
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

// A blocking client on a connection of its own, from loopback address `from`.
class Conn {
  public:
    // A failed connect leaves fd_ at -1. Send then returns false, Answer an empty string and
    // Closed true, so callers need no check of their own.
    Conn(int port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        inet_pton(AF_INET, from, &own.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        const int yes = 1;
        // Small requests leave at once instead of waiting for the acknowledgement of earlier data,
        // a delay that would swamp the latencies measured.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Conn() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool Send(const std::string& s) {
        return fd_ >= 0 &&
               send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // One whole answer (its header and Content-Length bytes) within `wait`; empty when none.
    std::string Answer(std::chrono::milliseconds wait = 10s) {
        // One deadline for the whole answer, however many reads it takes. Text already buffered is
        // tried before the socket is read.
        const auto until = Clock::now() + wait;
        for (;;) {
            const auto end = text_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = text_.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". Comparing with `end` ignores the same
                // words in a body, and npos, being larger than `end`, gives size 0 when the header
                // is missing.
                const std::size_t size = at < end ? std::stoul(text_.substr(at + 16)) : 0;
                // For "HTTP/1.1 200 OK", "Content-Length: 5" and the body "hello", the blank line
                // is found at 34, so 34 + 4 + 5 = 43 bytes are taken. Anything beyond stays in
                // text_ for the next call.
                if (text_.size() >= end + 4 + size) {
                    std::string whole = text_.substr(0, end + 4 + size);
                    text_.erase(0, whole.size());
                    return whole;
                }
            }
            if (!Read(until)) {
                return "";
            }
        }
    }
    // Whether the server closes it within `wait`.
    bool Closes(std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        // Read returns false both at the deadline and at the end of the connection; closed_ tells
        // which it was. What arrives meanwhile is kept in text_.
        while (Read(until)) {
        }
        return closed_;
    }
    // Asks without waiting. A connection that was never made counts as closed.
    bool Closed() {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ >= 0 && poll(&p, 1, 0) == 1) {
            char buf[4096];
            if (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                closed_ = true;
            }
        }
        return closed_ || fd_ < 0;
    }
    const std::string& Text() const { return text_; }

  private:
    // One receive at most, appended to text_. False means the deadline, the end of the stream or
    // an error, and only the last two set closed_. The time left is cut to whole milliseconds, so
    // less than one counts as none.
    bool Read(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string text_;
    bool closed_ = false;
};

// The floor: one thread, epoll, each request answered with `answer` (no parsing beyond the
// blank line), as little as a server can do.
class Floor {
  public:
    explicit Floor(std::string answer) : answer_(std::move(answer)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 64);
        // The socket was bound to port 0; this asks which port the kernel gave it.
        socklen_t size = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        // Started last, when the listening socket and the answer are ready. Run only reads those
        // two afterwards, so they need no lock.
        thread_ = std::thread([this] { Run(); });
    }
    ~Floor() {
        // Run looks at stop_ at least every 100 ms, the time-out of its epoll_wait. The join comes
        // before the close so that the thread never uses a descriptor that is already closed.
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int Port() const { return port_; }

  private:
    void Run() {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event e{EPOLLIN, {.fd = listen_}};
        epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &e);
        std::vector<std::string> pending(1024);
        while (!stop_) {
            epoll_event ready[16];
            const int n = epoll_wait(ep, ready, 16, 100);
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == listen_) {
                    // One accept per event is enough: epoll is level-triggered here, so a
                    // connection still queued is reported again by the next wait. The same holds
                    // for input longer than the 4096-byte buffer below.
                    const int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    const int yes = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    epoll_event ce{EPOLLIN, {.fd = c}};
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                    continue;
                }
                char buf[4096];
                const ssize_t got = read(fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fd);
                    continue;
                }
                std::string& in = pending[static_cast<std::size_t>(fd) % pending.size()];
                in.append(buf, static_cast<std::size_t>(got));
                // Answers each complete request in the buffer, so two that arrive in one read get
                // two answers. An unfinished one stays until its blank line comes.
                for (auto end = in.find("\r\n\r\n"); end != std::string::npos;
                     end = in.find("\r\n\r\n")) {
                    in.erase(0, end + 4);
                    if (write(fd, answer_.data(), answer_.size()) < 0) {
                        break;
                    }
                }
            }
        }
        close(ep);
    }

    std::string answer_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Host names the server's own address and port. ClosedAtOnce shows the opposite case, a foreign
// Host that is refused.
std::string StatusRequest(int port) {
    return "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Sends n requests in turn over one connection, whose set-up is not timed. `port` is where it
// connects and `hostPort` only goes into the Host header. The first failure ends the run, so the
// list may be shorter than n.
std::vector<double> KeptAlive(int port, int hostPort, int n) {
    Conn c(port);
    const std::string request = StatusRequest(hostPort);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        if (!c.Send(request) || c.Answer().empty()) {
            break;
        }
        ms.push_back(Ms(Clock::now() - start));
    }
    return ms;
}

// Set on the switch, then the stream's status event that shows it.
std::vector<double> ChangeToEvent(ctltest::ServeProcess& serve, sim::SimulatedSwitch& sw, int n) {
    auto events = ctltest::OpenEvents(serve);
    // Waits for the stream's opening events, so that they do not fall into the first measurement.
    events->ReadUntil(
        [](const std::string& t) { return t.find("event: map") != std::string::npos; }, 5s);
    std::vector<double> ms;
    // A fixed seed repeats the same waits from run to run, which keeps results comparable.
    std::minstd_rand random(12345);
    std::uniform_int_distribution<int> wait(0, 600);
    for (int i = 0; i < n; ++i) {
        // Runs 1 to 10 and round again. Neighbouring rounds differ and main starts the switch at
        // 6, so every SetBand is a change that the stream can report.
        const int band = i % 10 + 1;
        const std::string want = std::string("\"band\":\"") + kBands[band - 1] + "\"";
        // At any point of the poll's interval, not just after the poll that sent the last event.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
        // Takes in what has already arrived, so that `from` marks the end of it. The text is never
        // cut: without the mark, "160M" from round 0 would satisfy round 10 at once.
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

void Latency(ctltest::ServeProcess& serve) {
    // Fetches one real answer, header and body, for the floor to repeat. Both servers then send
    // the same number of bytes, and the ratio printed at the end shows the cost of serve's own
    // work.
    Conn probe(serve.Port());
    probe.Send(StatusRequest(serve.Port()));
    const std::string answer = probe.Answer();
    Floor floor(answer);
    KeptAlive(serve.Port(), serve.Port(), 200);  // warm
    // The floor gets the same warm-up as serve, and both sets of samples are thrown away.
    KeptAlive(floor.Port(), floor.Port(), 200);
    const auto served = KeptAlive(serve.Port(), serve.Port(), 3000);
    const auto floored = KeptAlive(floor.Port(), floor.Port(), 3000);
    Report("GET /api/status (kept alive)", served);
    Report("the same bytes from the epoll floor", floored);
    std::printf("%-44s %.2fx the floor's median\n", "", Median(served) / Median(floored));
}

void ClosedAtOnce(ctltest::ServeProcess& serve) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        Conn c(serve.Port());
        // The clock starts after the connection is made, so the time runs from the request to the
        // server's close. Only the close is checked, not the status code.
        const auto start = Clock::now();
        c.Send("GET /api/status HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
        if (!c.Closes(5s)) {
            break;
        }
        ms.push_back(Ms(Clock::now() - start));
    }
    Report("a 403 with Connection: close, to its end", ms);
}

void IdleCpu(ctltest::ServeProcess& serve, int seconds) {
    const pid_t pid = serve.Proc().Pid();
    std::vector<std::unique_ptr<ctltest::RawClient>> streams;
    for (int i = 0; i < 50; ++i) {
        streams.push_back(ctltest::OpenEvents(serve, "", 0, "127.0.1." + std::to_string(i / 8)));
    }
    // Every stream has had its opening events before the CPU is first read, so that work is not
    // counted as idle cost.
    for (auto& s : streams) {
        s->ReadUntil([](const std::string& t) { return t.find("event: map") != std::string::npos; },
                     5s);
    }
    // And 30 kept-alive connections, each after one request, from an address of its own.
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<Conn>(serve.Port(), "127.0.2.1"));
        idle.back()->Send(StatusRequest(serve.Port()));
        // Reads the whole answer, which leaves the connection idle with nothing pending.
        idle.back()->Answer();
    }
    const double before = CpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The wall time is measured because a sleep may overrun. 0.05 s of CPU over 10 s comes out as
    // 0.5 % of a core.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(pid) - before;
    // Counted after the second CPU reading, so this check is not part of the figure.
    int open = 0;
    for (auto& c : idle) {
        open += c->Closed() ? 0 : 1;
    }
    std::printf("%-44s %d s: %.4f s of CPU, %.3f %% of a core (poll included)\n",
                "CPU, 50 idle streams, 30 idle connections", seconds, cpu, 100.0 * cpu / wall);
    std::printf("%-44s %d of 30 still open after %d s\n", "idle kept-alive connections", open,
                seconds);
    std::printf("%-44s %ld threads, %ld MB of address space, %ld MB resident\n", "the process",
                ProcStatus(pid, "Threads"), ProcStatus(pid, "VmSize") / 1024,
                ProcStatus(pid, "VmRSS") / 1024);
}

// 300 connections of one address each sending "G" and then a byte every 3 s; meanwhile a
// normal client of another address asks for the status, and a stream opened before goes on.
void Slowloris(ctltest::ServeProcess& serve, sim::SimulatedSwitch& sw) {
    // The stream, the slow clients and the normal client each have their own address, so what the
    // server does to the slow address can be told apart from its service to the others.
    auto events = ctltest::OpenEvents(serve, "", 0, "127.0.3.1");
    events->ReadUntil([](const std::string& t) { return t.find("event: map") != t.npos; }, 5s);
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<Conn>(serve.Port(), "127.0.3.2"));
        // The first letter of a request line that never ends. The results of these sends are
        // ignored, since the server may drop a slow client at any time.
        slow.back()->Send("G");
    }
    std::vector<double> ms;
    const auto start = Clock::now();
    auto nextByte = start + 3s;
    int band = 1;
    // Leaves the opening events out of the byte count printed at the end.
    const std::size_t eventsBefore = events->Text().size();
    while (Clock::now() - start < 12s) {
        // Taken before the connect, so unlike in KeptAlive each sample includes a new connection.
        // That is where a server busy with slow clients would show it.
        const auto t = Clock::now();
        Conn normal(serve.Port(), "127.0.3.3");
        normal.Send(StatusRequest(serve.Port()));
        if (!normal.Answer(10s).empty()) {
            ms.push_back(Ms(Clock::now() - t));
        }
        if (Clock::now() >= nextByte) {
            for (auto& c : slow) {
                c->Send("E");
            }
            // Counted from the previous due time, not from now, so a slow round does not shift the
            // later ones.
            nextByte += 3s;
            // Gives the stream something to report during the test: the bands are 2, 3, 4 and so
            // on, one with each round of slow bytes.
            sw.SetBand(static_cast<std::uint8_t>(band++ % 10 + 1));
        }
        std::this_thread::sleep_for(50ms);
        // Empties the stream each round, so that its unread events do not pile up in the socket.
        events->ReadFor(0ms);
    }
    int open = 0;
    for (auto& c : slow) {
        open += c->Closed() ? 0 : 1;
    }
    Report("GET /api/status beside 300 slow clients", ms);
    std::printf("%-44s %d of 300 open after 12 s; the stream got %zu bytes of events\n",
                "slow clients", open, events->Text().size() - eventsBefore);
}

// Floods `head` + `filler` over connections of 8 addresses (up to `total` bytes, 20 s), the
// process's resident memory sampled throughout.
void Flood(ctltest::ServeProcess& serve, const char* what, const std::string& head,
           const std::string& filler, std::size_t total) {
    const pid_t pid = serve.Proc().Pid();
    const long start = ProcStatus(pid, "VmRSS");
    // Starts at the first reading, so the maximum is never below it. It is atomic because the
    // sampler thread writes it while this function goes on.
    std::atomic<long> peak{start};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), ProcStatus(pid, "VmRSS"));
            // A rise and fall shorter than these 20 ms can be missed.
            std::this_thread::sleep_for(20ms);
        }
    });
    std::atomic<std::size_t> sent{0};
    const auto until = Clock::now() + 20s;
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            const std::string from = "127.0.4." + std::to_string(t + 1);
            // When the server drops a connection, the outer loop opens a new one and starts again
            // with `head`. The eight threads share `sent`, so together they can pass `total` by a
            // few fillers.
            while (sent < total && Clock::now() < until) {
                Conn c(serve.Port(), from.c_str());
                bool ok = c.Send(head);
                while (ok && sent < total && Clock::now() < until) {
                    ok = c.Send(filler);
                    sent += filler.size();
                }
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    // Gives the server a moment to notice the closed connections before the "after" reading. The
    // sampler runs on through it, so a late peak is still caught.
    std::this_thread::sleep_for(1s);
    done = true;
    sampler.join();
    std::printf("%-44s %zu MB sent: resident %ld MB at start, %ld MB at most, %ld MB after\n", what,
                sent.load() >> 20, start / 1024, peak.load() / 1024,
                ProcStatus(pid, "VmRSS") / 1024);
}

void Floods(ctltest::ServeProcess& serve) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.Port()) + "\r\n";
    // No blank line is ever sent, so the header never ends. Each filler is one more line of 8,009
    // bytes: 7 for the name, 8,000 of padding and 2 for the line end.
    Flood(serve, "header flood (8,000-byte lines)", "GET / HTTP/1.1\r\n" + host,
          "X-Pad: " + std::string(8000, 'a') + "\r\n", std::size_t{300} << 20);
    // 2000 is hexadecimal for the 8,192 spaces that follow, and the closing zero-length chunk
    // never comes. JSON allows blanks before a value, so the body is not malformed, only endless.
    Flood(serve, "chunked POST /api/select flood",
          "POST /api/select HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
          "2000\r\n" + std::string(8192, ' ') + "\r\n", std::size_t{300} << 20);
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    PortDir dir;
    sim::SimulatedSwitch sw;
    sim::SwitchState state;
    state.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};
    state.modeCode = 3;
    // ChangeToEvent begins with band 1, so starting from 6 makes its first round a change as well.
    state.bandCode = 6;
    sw.SetState(state);
    // The number must match Com3 in serve's environment below. The switch is in place before serve
    // starts and looks for it.
    sw.PlaceInPortDir(dir.path.string(), 3);
    ctltest::ServeProcess serve(
        {},
        {{"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
    if (!serve.Started()) {
        std::fprintf(stderr, "serve did not start: %s\n", serve.Proc().Err().c_str());
        return 1;
    }
    Report("change on the switch to the event", ChangeToEvent(serve, sw, 40));
    Latency(serve);
    ClosedAtOnce(serve);
    IdleCpu(serve, idleSeconds);
    Slowloris(serve, sw);
    // Last on purpose in effect: the memory and thread counts IdleCpu prints are read before any
    // flood has touched the process.
    Floods(serve);
    return 0;
}
