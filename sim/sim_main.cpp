// quorvan-switch-sim: a simulated antenna switch on a pseudo-terminal, steered by line commands
// on standard input. See the option and command tables below.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "switch_sim.h"

namespace {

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

struct Option {
    std::string_view name;
    std::string_view value;  // what the usage calls its value; empty for a flag
    // Takes the value (empty for a flag); false when it will not do.
    bool (*apply)(Options&, std::string_view);
};

std::optional<std::array<std::uint8_t, 5>> ParseMap(std::string_view v) {
    if (v.size() != 10) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 5> m{};
    for (std::size_t k = 0; k < m.size(); ++k) {
        const auto b = ParseHexByte(v.substr(2 * k, 2));
        if (!b) {
            return std::nullopt;
        }
        m[k] = *b;
    }
    return m;
}

constexpr Option kOptions[] = {
    {"--port-dir", "DIR",
     [](Options& o, std::string_view v) {
         o.portDir = std::string(v);
         return !v.empty();
     }},
    {"--com", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 1, 256);
         o.com = static_cast<int>(n.value_or(0));
         return n.has_value();
     }},
    {"--paced", "",
     [](Options& o, std::string_view) {
         o.paced = true;
         return true;
     }},
    {"--band", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 0, 15);
         o.band = static_cast<int>(n.value_or(0));
         return n.has_value();
     }},
    {"--map", "HEX10",
     [](Options& o, std::string_view v) {
         o.map = ParseMap(v);
         return o.map.has_value();
     }},
    {"--mode", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 1, 6);
         o.mode = n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
         return n.has_value();
     }},
    {"--log", "",
     [](Options& o, std::string_view) {
         o.log = true;
         return true;
     }},
};

std::string Usage() {
    const std::string head = "usage: quorvan-switch-sim";
    std::string text = head;
    std::size_t lineStart = 0;
    for (const Option& opt : kOptions) {
        std::string item = "[" + std::string(opt.name);
        if (!opt.value.empty()) {
            item += " " + std::string(opt.value);
        }
        item += "]";
        if (text.size() - lineStart + 1 + item.size() > 90) {
            text += "\n" + std::string(head.size(), ' ');
            lineStart = text.size() - head.size();
        }
        text += " " + item;
    }
    return text + "\n";
}

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto opt = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [a](const Option& k) { return k.name == a; });
        if (opt == std::end(kOptions)) {
            return std::nullopt;
        }
        std::string_view value;
        if (!opt->value.empty()) {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            value = argv[++i];
        }
        if (!opt->apply(o, value)) {
            return std::nullopt;
        }
    }
    return o;
}

// One command line as its handler sees it.
struct Call {
    sim::SimulatedSwitch& sw;
    std::string_view name;
    std::span<const std::string> args;
    bool& quit;

    std::string_view Arg() const { return args.empty() ? std::string_view() : args[0]; }
};

enum class Takes { Nothing, OneArgument, Arguments };

struct Command {
    std::string_view name;
    std::string_view syntax;  // as help shows it
    Takes takes;
    std::string (*run)(Call&);
};

template <bool sim::Faults::*field>
std::string SetOnOff(Call& c) {
    const auto v = ParseOnOff(c.Arg());
    if (!v) {
        return "error: " + std::string(c.name) + " takes on or off";
    }
    sim::Faults f = c.sw.GetFaults();
    f.*field = *v;
    c.sw.SetFaults(f);
    return "ok " + std::string(c.name) + (*v ? " on" : " off");
}

std::string SetBand(Call& c) {
    const auto n = ParseInt(c.Arg(), 0, 15);
    if (!n) {
        return "error: band takes 0 to 15";
    }
    c.sw.SetBand(static_cast<std::uint8_t>(*n));
    return "ok band " + std::to_string(*n);
}

std::string SetAnswer(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.Arg() == "all") {
        f.answerBytes = -1;
        c.sw.SetFaults(f);
        return "ok answer all";
    }
    const auto n = ParseInt(c.Arg(), 0, 8);
    if (!n) {
        return "error: answer takes 0 to 8 or all";
    }
    f.answerBytes = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return "ok answer " + std::to_string(*n);
}

std::string SetDelay(Call& c) {
    const auto n = ParseInt(c.Arg(), 0, 600000);
    if (!n) {
        return "error: delay takes 0 to 600000 ms";
    }
    sim::Faults f = c.sw.GetFaults();
    f.delayMs = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return "ok delay " + std::to_string(*n);
}

std::string SetStatus(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.Arg() == "auto") {
        f.statusOverride.reset();
        c.sw.SetFaults(f);
        return "ok status auto";
    }
    const auto b = ParseHexByte(c.Arg());
    if (!b) {
        return "error: status takes a hex byte or auto";
    }
    f.statusOverride = *b;
    c.sw.SetFaults(f);
    return "ok status " + Hex(*b);
}

std::string SetReply(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.args.size() == 1 && c.Arg() == "off") {
        f.reply.reset();
        c.sw.SetFaults(f);
        return "ok reply off";
    }
    std::vector<std::uint8_t> bytes;
    for (const std::string& a : c.args) {
        const auto b = ParseHexByte(a);
        if (!b) {
            bytes.clear();
            break;
        }
        bytes.push_back(*b);
    }
    if (bytes.empty() || bytes.size() > 8) {
        return "error: reply takes 1 to 8 hex bytes or off";
    }
    f.reply = bytes;
    c.sw.SetFaults(f);
    std::string r = "ok reply";
    for (const std::uint8_t b : bytes) {
        r += ' ' + Hex(b);
    }
    return r;
}

std::string SetTrickle(Call& c) {
    const auto n = c.Arg() == "off" ? std::optional<long>(0) : ParseInt(c.Arg(), 0, 600000);
    if (!n) {
        return "error: trickle takes 0 to 600000 ms or off";
    }
    sim::Faults f = c.sw.GetFaults();
    f.byteGapMs = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return *n == 0 ? "ok trickle off" : "ok trickle " + std::to_string(*n);
}

std::string VanishNext(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    f.vanishOnNextFrame = true;
    c.sw.SetFaults(f);
    return "ok vanish-next";
}

std::string Unplug(Call& c) {
    c.sw.Unplug();
    return "ok unplugged";
}

std::string Replug(Call& c) {
    try {
        c.sw.Replug();
    } catch (const std::exception& e) {
        return std::string("error: cannot replug: ") + e.what();
    }
    return "ok replugged tty " + c.sw.TtyPath();
}

std::string ShowState(Call& c) {
    const sim::SwitchState s = c.sw.State();
    std::string r = "ok state map";
    for (const std::uint8_t b : s.packedMap) {
        r += ' ' + Hex(b);
    }
    r += " mode " + std::to_string(s.modeCode) + " band " + std::to_string(s.bandCode);
    return r;
}

std::string CountRequests(Call& c) {
    return "ok requests " + std::to_string(c.sw.RequestCount());
}

std::string Help(Call&);

std::string Quit(Call& c) {
    c.quit = true;
    return "ok bye";
}

// In the order help lists them.
constexpr Command kCommands[] = {
    {"band", "band N (0-15)", Takes::OneArgument, SetBand},
    {"silent", "silent on|off", Takes::OneArgument, SetOnOff<&sim::Faults::silent>},
    {"frames-silent", "frames-silent on|off", Takes::OneArgument,
     SetOnOff<&sim::Faults::framesSilent>},
    {"answer", "answer N|all", Takes::OneArgument, SetAnswer},
    {"delay", "delay MS", Takes::OneArgument, SetDelay},
    {"paced", "paced on|off", Takes::OneArgument, SetOnOff<&sim::Faults::paced>},
    {"garbage", "garbage on|off", Takes::OneArgument, SetOnOff<&sim::Faults::garbage>},
    {"status-ff", "status-ff on|off", Takes::OneArgument, SetOnOff<&sim::Faults::statusFF>},
    {"status", "status XX|auto", Takes::OneArgument, SetStatus},
    {"reply", "reply XX XX ...|off", Takes::Arguments, SetReply},
    {"trickle", "trickle MS|off", Takes::OneArgument, SetTrickle},
    {"vanish-next", "vanish-next", Takes::Nothing, VanishNext},
    {"unplug", "unplug", Takes::Nothing, Unplug},
    {"replug", "replug", Takes::Nothing, Replug},
    {"state", "state", Takes::Nothing, ShowState},
    {"requests", "requests", Takes::Nothing, CountRequests},
    {"help", "help", Takes::Nothing, Help},
    {"quit", "quit", Takes::Nothing, Quit},
};

std::string Help(Call&) {
    std::string r = "ok commands:";
    for (const Command& c : kCommands) {
        r += (&c == kCommands ? " " : ", ") + std::string(c.syntax);
    }
    return r;
}

// Returns the reply line; sets quit for "quit".
std::string Execute(sim::SimulatedSwitch& sw, const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(std::move(w));
    }
    const auto found =
        std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const Command& c) { return !words.empty() && c.name == words[0]; });
    const Command* cmd = found == std::end(kCommands) ? nullptr : found;
    const std::size_t args = words.empty() ? 0 : words.size() - 1;
    if (args > 1 && !(cmd && cmd->takes == Takes::Arguments)) {
        return "error: too many arguments";
    }
    if (!cmd || (cmd->takes == Takes::Nothing && args > 0)) {
        return "error: unknown command '" + line + "' (try help)";
    }
    Call call{sw, cmd->name, std::span<const std::string>(words).subspan(1), quit};
    return cmd->run(call);
}

// Applies the options to a new switch, then says where it is.
void SetUp(sim::SimulatedSwitch& sw, const Options& opt,
           std::chrono::steady_clock::time_point start) {
    if (opt.log) {
        sw.OnRequest([start](const sim::Request& r) { Emit(LogLine("rx", r, start)); });
        sw.OnNoise([start](const sim::Request& r) { Emit(LogLine("noise", r, start)); });
    }
    sw.SetBand(static_cast<std::uint8_t>(opt.band));
    if (opt.map || opt.mode) {
        sim::SwitchState state = sw.State();
        state.packedMap = opt.map.value_or(state.packedMap);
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
}

// Standard input, cut into command lines.
class LineReader {
  public:
    enum class Got { Data, EndOfInput, Interrupted };

    // One read; at end of input a last line without its newline still counts.
    Got Read() {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            return Got::Interrupted;
        }
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            return Got::Data;
        }
        if (!pending_.empty()) {
            pending_ += '\n';
        }
        return Got::EndOfInput;
    }

    // The next complete line that is not blank, without its line end.
    std::optional<std::string> Next() {
        std::size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.find_first_not_of(" \t") != std::string::npos) {
                return line;
            }
        }
        return std::nullopt;
    }

  private:
    std::string pending_;
};

enum class Woken { Input, Stop, Nothing };

Woken WaitForInput(int sigFd) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
        return errno == EINTR ? Woken::Nothing : Woken::Stop;
    }
    if (fds[1].revents & POLLIN) {
        return Woken::Stop;  // SIGINT or SIGTERM
    }
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ? Woken::Input : Woken::Nothing;
}

int Serve(const Options& opt, int sigFd) {
    const auto start = std::chrono::steady_clock::now();
    sim::SimulatedSwitch sw;
    SetUp(sw, opt, start);
    LineReader input;
    bool quit = false;
    while (!quit) {
        const Woken woken = WaitForInput(sigFd);
        if (woken == Woken::Stop) {
            break;
        }
        const LineReader::Got got =
            woken == Woken::Input ? input.Read() : LineReader::Got::Interrupted;
        if (got == LineReader::Got::Interrupted) {
            continue;
        }
        while (!quit) {
            const std::optional<std::string> line = input.Next();
            if (!line) {
                break;
            }
            Emit(Execute(sw, *line, quit));
        }
        if (got == LineReader::Got::EndOfInput) {
            break;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto opt = ParseArgs(argc, argv);
    if (!opt) {
        std::fputs(Usage().c_str(), stderr);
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
