// A program started as a child process, with its standard output and error captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ctltest {

class Process {
  public:
    // Starts `program` with `args`; `env` entries are added to (or, with an empty value left
    // out of) this process's environment. Standard input is /dev/null. Standard output is
    // captured, or with `outFile` that file ("-": closed). A Windows program (*.exe) runs
    // through the runner that QUORVAN_CTL_UNDER_WINE names (wine_run.sh), with the same pid; its
    // output is read with Linux's spelling of the port names (COM3 as Com3), so that the Linux
    // tests' expectations serve for it too.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& outFile = "");
    ~Process();  // kills it if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits for the end; the exit code (128 + signal when killed), or nothing on time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Collects output until `done(out, err)` holds; false on time-out or when the program ends
    // first.
    bool WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                       std::chrono::milliseconds timeout);
    void Signal(int sig);
    bool Running();
    // Stops reading its standard output: the reader of its pipe is gone.
    void CloseOut();

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    pid_t Pid() const { return pid_; }

  private:
    // Reads what is there (waiting up to `wait`); false once both pipes are closed.
    bool Pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> status_;
    bool underWine_ = false;
    std::string rawOut_;  // as the program wrote it
    std::string rawErr_;
    std::string out_;
    std::string err_;
};

// Windows' COM3 as Linux's Com3.
std::string LinuxPortNames(const std::string& text);

// The runner of Windows programs (QUORVAN_CTL_UNDER_WINE), empty when the tests run Linux's
// quorvan-ctl.
std::string WineRunner();

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
    double ms = 0;
};

// Runs a program to its end (at most `timeout`; a program still running is killed and the test
// fails with exit code -1).
Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {},
           std::chrono::milliseconds timeout = std::chrono::seconds(30),
           const std::string& outFile = "");

// A free TCP port on 127.0.0.1 (bound and released: another process may still take it, so a
// caller retries when its server does not start).
int FreeTcpPort();
// The same for UDP.
int FreeUdpPort();

}  // namespace ctltest
