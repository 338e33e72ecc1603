// quorvan-switch-sim: a simulated antenna switch on a pseudo-terminal, steered by line commands
// on standard input. See the usage text below.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "switch_sim.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvan-switch-sim [--port-dir DIR] [--com N] [--paced] [--band N] [--map HEX10]\n"
    "                          [--mode N] [--log]\n";

constexpr const char* kHelp =
    "ok commands: band N (0-15), silent on|off, answer N|all, delay MS, paced on|off, "
    "garbage on|off, status-ff on|off, status XX|auto, vanish-next, unplug, state, requests, "
    "help, quit";

// Replies from the main thread and log lines from the service thread share standard output.
std::mutex outMu;

void Emit(const std::string& line) {
    std::lock_guard lk(outMu);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<long> ParseInt(std::string_view s, long lo, long hi) {
    long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint8_t> ParseHexByte(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
    }
    unsigned v = 0;
    if (s.empty() || s.size() > 2) {
        return std::nullopt;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(v);
}

std::optional<bool> ParseOnOff(std::string_view s) {
    if (s == "on") {
        return true;
    }
    if (s == "off") {
        return false;
    }
    return std::nullopt;
}

std::string Hex(std::uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

std::string LogLine(const char* tag, const sim::Request& r,
                    std::chrono::steady_clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(r.when - start).count();
    char head[64];
    std::snprintf(head, sizeof head, "%s %.3f", tag, ms);
    std::string line = head;
    for (const std::uint8_t b : r.bytes) {
        line += ' ';
        line += Hex(b);
    }
    return line;
}

struct Options {
    std::string portDir;
    int com = 3;
    bool paced = false;
    int band = 0;
    std::optional<std::array<std::uint8_t, 5>> map;  // the stored band map, as packed
    std::optional<int> mode;
    bool log = false;
};

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        if (a == "--port-dir") {
            const auto v = value();
            if (!v || v->empty()) {
                return std::nullopt;
            }
            o.portDir = std::string(*v);
        } else if (a == "--com") {
            const auto v = value();
            const auto n = v ? ParseInt(*v, 1, 256) : std::nullopt;
            if (!n) {
                return std::nullopt;
            }
            o.com = static_cast<int>(*n);
        } else if (a == "--band") {
            const auto v = value();
            const auto n = v ? ParseInt(*v, 0, 15) : std::nullopt;
            if (!n) {
                return std::nullopt;
            }
            o.band = static_cast<int>(*n);
        } else if (a == "--map") {
            const auto v = value();
            if (!v || v->size() != 10) {
                return std::nullopt;
            }
            std::array<std::uint8_t, 5> m{};
            for (std::size_t k = 0; k < m.size(); ++k) {
                const auto b = ParseHexByte(v->substr(2 * k, 2));
                if (!b) {
                    return std::nullopt;
                }
                m[k] = *b;
            }
            o.map = m;
        } else if (a == "--mode") {
            const auto v = value();
            const auto n = v ? ParseInt(*v, 1, 6) : std::nullopt;
            if (!n) {
                return std::nullopt;
            }
            o.mode = static_cast<int>(*n);
        } else if (a == "--paced") {
            o.paced = true;
        } else if (a == "--log") {
            o.log = true;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Returns the reply line; sets quit for "quit".
std::string Execute(sim::SimulatedSwitch& sw, const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string cmd, arg, extra;
    in >> cmd >> arg >> extra;
    if (!extra.empty()) {
        return "error: too many arguments";
    }
    sim::Faults f = sw.GetFaults();
    auto onOff = [&](bool& field, const char* name) -> std::string {
        const auto v = ParseOnOff(arg);
        if (!v) {
            return std::string("error: ") + name + " takes on or off";
        }
        field = *v;
        sw.SetFaults(f);
        return std::string("ok ") + name + (*v ? " on" : " off");
    };
    auto noArg = [&]() { return arg.empty(); };

    if (cmd == "band") {
        const auto n = ParseInt(arg, 0, 15);
        if (!n) {
            return "error: band takes 0 to 15";
        }
        sw.SetBand(static_cast<std::uint8_t>(*n));
        return "ok band " + std::to_string(*n);
    }
    if (cmd == "silent") {
        return onOff(f.silent, "silent");
    }
    if (cmd == "paced") {
        return onOff(f.paced, "paced");
    }
    if (cmd == "garbage") {
        return onOff(f.garbage, "garbage");
    }
    if (cmd == "status-ff") {
        return onOff(f.statusFF, "status-ff");
    }
    if (cmd == "answer") {
        if (arg == "all") {
            f.answerBytes = -1;
            sw.SetFaults(f);
            return "ok answer all";
        }
        const auto n = ParseInt(arg, 0, 8);
        if (!n) {
            return "error: answer takes 0 to 8 or all";
        }
        f.answerBytes = static_cast<int>(*n);
        sw.SetFaults(f);
        return "ok answer " + std::to_string(*n);
    }
    if (cmd == "delay") {
        const auto n = ParseInt(arg, 0, 600000);
        if (!n) {
            return "error: delay takes 0 to 600000 ms";
        }
        f.delayMs = static_cast<int>(*n);
        sw.SetFaults(f);
        return "ok delay " + std::to_string(*n);
    }
    if (cmd == "status") {
        if (arg == "auto") {
            f.statusOverride.reset();
            sw.SetFaults(f);
            return "ok status auto";
        }
        const auto b = ParseHexByte(arg);
        if (!b) {
            return "error: status takes a hex byte or auto";
        }
        f.statusOverride = *b;
        sw.SetFaults(f);
        return "ok status " + Hex(*b);
    }
    if (cmd == "vanish-next" && noArg()) {
        f.vanishOnNextFrame = true;
        sw.SetFaults(f);
        return "ok vanish-next";
    }
    if (cmd == "unplug" && noArg()) {
        sw.Unplug();
        return "ok unplugged";
    }
    if (cmd == "state" && noArg()) {
        const sim::SwitchState s = sw.State();
        std::string r = "ok state map";
        for (const std::uint8_t b : s.packedMap) {
            r += ' ' + Hex(b);
        }
        r += " mode " + std::to_string(s.modeCode) + " band " + std::to_string(s.bandCode);
        return r;
    }
    if (cmd == "requests" && noArg()) {
        return "ok requests " + std::to_string(sw.RequestCount());
    }
    if (cmd == "help" && noArg()) {
        return kHelp;
    }
    if (cmd == "quit" && noArg()) {
        quit = true;
        return "ok bye";
    }
    return "error: unknown command '" + line + "' (try help)";
}

int Serve(const Options& opt, int sigFd) {
    const auto start = std::chrono::steady_clock::now();
    sim::SimulatedSwitch sw;
    if (opt.log) {
        sw.OnRequest([start](const sim::Request& r) { Emit(LogLine("rx", r, start)); });
        sw.OnNoise([start](const sim::Request& r) { Emit(LogLine("noise", r, start)); });
    }
    sw.SetBand(static_cast<std::uint8_t>(opt.band));
    if (opt.map || opt.mode) {
        sim::SwitchState state = sw.State();
        if (opt.map) {
            state.packedMap = *opt.map;
        }
        if (opt.mode) {
            state.modeCode = static_cast<std::uint8_t>(*opt.mode);
        }
        sw.SetState(state);
    }
    if (opt.paced) {
        sim::Faults f;
        f.paced = true;
        sw.SetFaults(f);
    }
    Emit("tty " + sw.TtyPath());
    if (!opt.portDir.empty()) {
        Emit("link " + sw.PlaceInPortDir(opt.portDir, opt.com));
    }
    Emit("ready");

    std::string pending;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents & POLLIN) {
            break;  // SIGINT or SIGTERM
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const bool eof = n <= 0;
        if (n > 0) {
            pending.append(buf, static_cast<std::size_t>(n));
        }
        if (eof && !pending.empty()) {
            pending += '\n';
        }
        std::size_t nl;
        while (!quit && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.find_first_not_of(" \t") == std::string::npos) {
                continue;
            }
            Emit(Execute(sw, line, quit));
        }
        if (eof) {
            break;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto opt = ParseArgs(argc, argv);
    if (!opt) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Taken through a signalfd so the switch's destructor runs and removes the link.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) {
        std::fputs("quorvan-switch-sim: cannot block signals\n", stderr);
        return 1;
    }
    const int sigFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::fprintf(stderr, "quorvan-switch-sim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    // A reader of our output that went away must not kill us before the link is removed.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        const int rc = Serve(*opt, sigFd);
        ::close(sigFd);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvan-switch-sim: %s\n", e.what());
        ::close(sigFd);
        return 1;
    }
}
