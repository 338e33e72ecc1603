/*
 * Starts a program as a child, collects its output and error through two pipes, and bounds each
 * wait by a deadline. The constructor forks; Wait and WaitForOutput then loop over Pump, which
 * moves what the pipes hold into strings, so a child that writes a lot is not stuck on a full pipe
 * during a wait. Running reaps the child and keeps its status, on which Wait, Signal and the
 * destructor rely. Run covers one program from start to end.
 */
#include "process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace ctltest {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string LinuxPortNames(const std::string& text) {
    // Only a digit directly after COM matches: COM12 becomes Com12, while COMMAND stays as it is.
    static const std::regex com("COM([0-9])");
    return std::regex_replace(text, com, "Com$1");
}

std::string WineRunner() {
    const char* runner = std::getenv("QUORVAN_CTL_UNDER_WINE");
    return runner != nullptr ? runner : "";
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& outFile) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the program; the copies that dup2 makes on 1
    // and 2 lack the flag and survive the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A name in `env` drops the inherited entry even when its value is empty, and the loop
        // after this adds non-empty values only, so {"A", ""} leaves A unset.
        if (env.count(name) == 0) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) {
            envStrings.push_back(name + "=" + value);
        }
    }
    // envp and argv point into the strings of envStrings and argStrings, so those vectors must not
    // change once the pointers are taken.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    if (const std::string runner = WineRunner(); !runner.empty() && program.ends_with(".exe")) {
        argStrings.insert(argStrings.begin(), runner);
        underWine_ = true;
    }
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    // Up to execve the child makes system calls only, no allocation: a lock that another thread
    // held at the fork would stay locked here.
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        if (outFile == "-") {
            close(1);
        } else if (!outFile.empty()) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
        } else {
            dup2(outPipe[1], 1);
        }
        dup2(errPipe[1], 2);
        // Signals the test runner ignores must reach the program as a user's shell gives them.
        signal(SIGINT, SIG_DFL);
        // An exec resets caught signals to their default but leaves ignored ones ignored.
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        // _exit skips exit handlers and the flushing of stdio buffers copied from the test runner.
        _exit(127);
    }
    // While the parent held a write end, its reads would never see the end of the file.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

Process::~Process() {
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

bool Process::Pump(std::chrono::milliseconds wait) {
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) {
        fds[n++] = {outFd_, POLLIN, 0};
    }
    if (errFd_ >= 0) {
        fds[n++] = {errFd_, POLLIN, 0};
    }
    if (n == 0) {
        return false;
    }
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        char buf[4096];
        const ssize_t r = read(fds[i].fd, buf, sizeof buf);
        const bool out = fds[i].fd == outFd_;
        if (r > 0) {
            // The whole raw text is translated again after each read, because a read can end
            // between COM and its digit.
            std::string& raw = out ? rawOut_ : rawErr_;
            raw.append(buf, static_cast<std::size_t>(r));
            (out ? out_ : err_) = underWine_ ? LinuxPortNames(raw) : raw;
        } else if (r == 0 || errno != EINTR) {
            close(fds[i].fd);
            (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

bool Process::Running() {
    // Once reaped, the pid may belong to another process, so a known status rules out a second
    // waitpid or a later kill.
    if (status_ || pid_ < 0) {
        return false;
    }
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A death by SIGTERM (15) gives 143, as in a shell.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= until) {
            return std::nullopt;
        }
        Pump(std::chrono::milliseconds(20));
    }
    // What it wrote last, unless something it started still holds the pipes.
    const auto drained = Clock::now() + std::chrono::milliseconds(500);
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drained) {
        Pump(std::chrono::milliseconds(20));
    }
    return status_;
}

bool Process::WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                            std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!done(out_, err_)) {
        if (Clock::now() >= until || !Pump(std::chrono::milliseconds(20))) {
            // Time is up or both pipes are closed; the last Pump may have brought the awaited
            // text, so it is asked once more.
            return done(out_, err_);
        }
    }
    return true;
}

void Process::CloseOut() {
    // With the read end gone, the child's next write to the pipe raises SIGPIPE, or fails with
    // EPIPE if it ignores that signal. Text captured before stays.
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

void Process::Signal(int sig) {
    if (Running()) {
        kill(pid_, sig);
    }
}

Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout,
           const std::string& outFile) {
    const auto start = Clock::now();
    Process p(program, args, env, outFile);
    Result r;
    const auto code = p.Wait(timeout);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // -1 cannot be a real exit code. A child that timed out is killed when p is destroyed, after
    // its partial output was copied.
    r.exitCode = code.value_or(-1);
    r.out = p.Out();
    r.err = p.Err();
    return r;
}

namespace {

int FreePort(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname reads the choice back.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}

int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

}  // namespace ctltest
