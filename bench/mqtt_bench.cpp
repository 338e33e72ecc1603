// quorvan-ctl serve --mqtt's costs, against the instant simulated switch and the real broker
// (mosquitto on a free loopback port): a change on the switch to the retained status on the
// broker (one poll, 500 ms, at most; the target is that plus 50 ms); a `set` to its answer on
// `result`; serve's resident memory through floods of garbage and of oversized commands. Run by
// hand: build/default/bench/mqtt_bench [CHANGES, 40 by default].
#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "services.h"
#include "switch_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Scratch directory for one run, named after the process id. It holds the broker's configuration
// and the simulated port. main declares it first, so it is destroyed last, after the processes and
// the switch that use it.
struct Dir {
    Dir() {
        path = std::filesystem::temp_directory_path() /
               ("quorvan-mqtt-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        // owner_all replaces the mode instead of adding to it, so group and others lose any access
        // the umask had left them.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ~Dir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// A client of the broker in this process: every message on the topics subscribed, kept.
class Client {
  public:
    explicit Client(int port) {
        // A null id with a clean session makes the library choose the id. The last argument comes
        // back as `self` in the message callback.
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* m) {
                // Runs on the library's network thread while the benchmark waits on its own, hence
                // the lock. Topic and payload are copied because the library frees the message
                // when the callback returns, and the payload is taken by length as it has no
                // terminating zero.
                auto& c = *static_cast<Client*>(self);
                const std::lock_guard lock(c.mutex_);
                c.messages_.emplace_back(m->topic,
                                         std::string(static_cast<const char*>(m->payload),
                                                     static_cast<std::size_t>(m->payloadlen)));
                c.wake_.notify_all();
            });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        // Starts the thread that calls the callback. From here on messages_ is shared and must be
        // touched only under mutex_.
        mosquitto_loop_start(client_);
    }
    ~Client() {
        // The order matters: the disconnect lets the network thread finish, loop_stop without
        // force then waits for it, and only after that is the handle freed. Otherwise a callback
        // could still run on this object.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    void Subscribe(const std::string& topic) {
        mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
    }
    void Publish(const std::string& topic, const std::string& payload) {
        // Quality of service 1, not retained: a command is acknowledged by the broker but not
        // handed to later subscribers. The call only queues the message, so returning from it does
        // not mean that serve has seen it.
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }
    // Waits for a message on `topic` holding `text` from the n-th on; its index, or -1.
    int WaitFor(const std::string& topic, const std::string& text, std::size_t from,
                std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        int found = -1;
        // The predicate is tried before the first sleep, so a message that came between the
        // caller's Count() and this call is found at once. Each wake-up scans again from `from`.
        wake_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < messages_.size(); ++i) {
                if (messages_[i].first == topic &&
                    messages_[i].second.find(text) != std::string::npos) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Taken before an action and passed to WaitFor as `from`, it keeps older messages with the
    // same text from matching. Every good answer holds "ok":true, so without it the previous
    // answer would end the next wait.
    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Only appended to, so an index or count stays valid for the client's whole life.
    std::vector<std::pair<std::string, std::string>> messages_;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts. An empty list means that no round was answered; failed rounds are
// otherwise just absent from n.
void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-44s no answer\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // The index is rounded down. With 40 samples the median is element 19 (0.5 * 39 = 19.5) and
    // p90 is element 35 (35.1).
    const auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("%-44s n=%-5zu median %8.3f ms  p90 %8.3f ms  max %8.3f ms\n", what, ms.size(),
                at(0.5), at(0.9), ms.back());
}

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the blanks after the six characters of "VmRSS:" and stops before " kB". A
            // process that is gone has no such line, which gives -1.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Sets the mode on the simulated switch and times until the status topic shows it. A round without
// an answer in 3 s adds no sample.
std::vector<double> ChangeToRetained(sim::SimulatedSwitch& sw, Client& client, int changes) {
    std::vector<double> ms;
    sim::SwitchState state = sw.State();
    for (int i = 0; i < changes; ++i) {
        const std::size_t from = client.Count();
        // Alternates 1, 2, 1, 2, and main starts with 3, so every round is a real change. Setting
        // the same mode twice would leave nothing new to wait for.
        state.modeCode = static_cast<std::uint8_t>(i % 2 == 0 ? 1 : 2);
        // Anywhere in the poll's turn, as a change on the switch comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 500));
        const auto start = Clock::now();
        sw.SetState(state);
        const std::string want = "\"antenna\":" + std::to_string(state.modeCode);
        if (client.WaitFor("quorvan/b/status", want, from, 3s) >= 0) {
            ms.push_back(Ms(Clock::now() - start));
        }
    }
    return ms;
}

// One command at a time: the next is published only after the answer or the 3 s limit. The time
// covers both ways through the broker and serve's work between them. The payloads alternate 3 and
// 4, so neighbouring commands ask for different modes.
std::vector<double> SetToResult(Client& client, int commands) {
    std::vector<double> ms;
    for (int i = 0; i < commands; ++i) {
        const std::size_t from = client.Count();
        const auto start = Clock::now();
        client.Publish("quorvan/b/set", std::to_string(i % 2 + 3));
        if (client.WaitFor("quorvan/b/result", "\"ok\":true", from, 3s) >= 0) {
            ms.push_back(Ms(Clock::now() - start));
        }
    }
    return ms;
}

// `count` commands of `size` bytes, then one good one to know they were all read.
void Flood(Client& client, pid_t serve, const char* what, int count, std::size_t size) {
    const long before = ResidentKb(serve);
    for (int i = 0; i < count; ++i) {
        client.Publish("quorvan/b/set", std::string(size, 'x'));
    }
    // Publish only queues, so much of the flood may still be on its way here. The good command
    // follows it on the same connection and topic, so its answer comes after serve has dealt with
    // what was delivered. That is why the wait is as long as 60 s.
    const std::size_t from = client.Count();
    client.Publish("quorvan/b/set", "1");
    const bool answered = client.WaitFor("quorvan/b/result", "\"ok\":true", from, 60s) >= 0;
    std::printf("%-44s resident %ld kB before, %ld kB after%s\n", what, before, ResidentKb(serve),
                answered ? "" : " (no answer after)");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; no change is then made and the report says "no
    // answer".
    const int changes = argc > 1 ? std::atoi(argv[1]) : 40;
    Dir dir;
    const int port = ctltest::FreeTcpPort();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the broker reads it. `user` names the current account because mosquitto started as root
    // otherwise switches to an account of its own, which could not enter the owner-only directory.
    std::ofstream(dir.path / "mosquitto.conf")
        << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\nuser "
        << getpwuid(geteuid())->pw_name << "\nlog_dest none\n";
    ctltest::Process broker(ctltest::FindProgram("mosquitto"),
                            {"-c", (dir.path / "mosquitto.conf").string()});
    // Client connects in its constructor, so the broker must be listening before one is made.
    if (!ctltest::WaitForListener(port, 10s)) {
        std::fprintf(stderr, "the broker did not start (mosquitto installed?)\n");
        return 1;
    }
    sim::SimulatedSwitch sw;
    sim::SwitchState state;
    state.packedMap = {0x11, 0x22, 0x33, 0x44, 0x44};
    // Neither 1 nor 2, the modes ChangeToRetained uses, so its first round is a change too.
    state.modeCode = 3;
    state.bandCode = 6;
    sw.SetState(state);
    sw.PlaceInPortDir(dir.path.string(), 3);
    mosquitto_lib_init();
    Client client(port);
    // The subscriptions go out before serve is started, so the wait for "online" below can search
    // from message 0.
    for (const char* topic : {"status", "result", "availability"}) {
        client.Subscribe("quorvan/b/" + std::string(topic));
    }
    // The id "b" is the middle part of every topic used in this file, and Com3 is the number the
    // switch was placed under. Both must change together with those places.
    ctltest::Process serve(QUORVAN_CTL,
                           {"serve", "--listen", "none", "--mqtt",
                            "mqtt://127.0.0.1:" + std::to_string(port), "--mqtt-id", "b"},
                           {{"QUORVAN_PORT_DIR", dir.path.string()}, {"QUORVAN_PORT", "Com3"}});
    if (client.WaitFor("quorvan/b/availability", "online", 0, 20s) < 0) {
        std::fprintf(stderr, "serve did not come: %s\n", serve.Err().c_str());
        return 1;
    }
    Report("change on the switch to the retained status", ChangeToRetained(sw, client, changes));
    Report("set to its answer on result", SetToResult(client, 20));
    // The floods share one serve process, so each "before" figure includes whatever the flood
    // ahead of it left behind.
    Flood(client, serve.Pid(), "2000 garbage commands of 100 bytes", 2000, 100);
    Flood(client, serve.Pid(), "200 commands of 5 KiB (over the bound)", 200, 5 * 1024);
    Flood(client, serve.Pid(), "40 commands of 256 KiB (never delivered)", 40, 256 * 1024);
    mosquitto_lib_cleanup();
    return 0;
}
