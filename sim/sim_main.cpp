// quorvan-switch-sim: a simulated antenna switch on a pseudo-terminal, steered by line commands
// on standard input. This file sets it up and serves standard input; the option table is in
// sim_options.cpp, the command table in sim_commands.cpp.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "sim_commands.h"
#include "sim_options.h"
#include "sim_words.h"
#include "switch_sim.h"

namespace {

using simtool::Hex;
using simtool::Options;

// Replies from the main thread and log lines from the service thread share standard output.
std::mutex outMu;

void Emit(const std::string& line) {
    std::lock_guard lk(outMu);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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
            Emit(simtool::Execute(sw, *line, quit));
        }
        if (got == LineReader::Got::EndOfInput) {
            break;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto opt = simtool::ParseArgs(argc, argv);
    if (!opt) {
        std::fputs(simtool::Usage().c_str(), stderr);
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
