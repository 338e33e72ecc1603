/*
 * Finds Hamlib's programs on the machine, runs rigctld as a child process on a loopback port and
 * talks to it through rigctl. Start tries free ports and Restart the stored one; both go through
 * StartOn, which reports success only after the daemon has answered a real request. Set and
 * Answers build their address from the port StartOn stored, so a start has to come first. Kill
 * drops the process but keeps the port, which is what lets Restart come back at the same address.
 */
#include "services.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace ctltest {

std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::size_t start = 0;
    // With "/a:/b" the entries end at 2 and at 5, the size, and start then becomes 6 and stops the
    // loop. Empty entries are skipped, not read as the current folder.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

bool WaitForListener(int port, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // A new socket for each try; the one that connects is closed at once, since only the
        // accepting matters.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Rigctld::StartOn(int port) {
    const std::string rigctld = FindProgram("rigctld");
    if (rigctld.empty()) {
        return false;
    }
    std::vector<std::string> args = {"-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)};
    if (options_.pttByRig) {
        args.insert(args.end(), {"-P", "RIG"});
    }
    if (options_.vfoMode) {
        args.emplace_back("-o");
    }
    process_ = std::make_unique<Process>(rigctld, args);
    port_ = port;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (!process_->Running()) {
            return false;  // the port was taken meanwhile
        }
        // Accepting is not answering yet: the rig's first answer is.
        if (WaitForListener(port, std::chrono::milliseconds(100)) && Answers()) {
            return true;
        }
    }
    return false;
}

bool Rigctld::Answers() const {
    // Model 2 is Hamlib's network client, so this rigctl asks the daemon, not a rig of its own.
    const std::vector<std::string> args = {"-m", "2", "-r", Address(), "f"};
    return Run(FindProgram("rigctl"), args, {}, std::chrono::seconds(10)).exitCode == 0;
}

bool Rigctld::Start() {
    // A free port can be taken before rigctld binds it, so each attempt asks for another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOn(FreeTcpPort())) {
            return true;
        }
    }
    return false;
}

bool Rigctld::Restart() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (StartOn(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void Rigctld::Kill() {
    if (process_) {
        process_->Signal(SIGKILL);
        process_->Wait(std::chrono::seconds(5));
        process_.reset();
    }
}

bool Rigctld::Set(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"-m", "2", "-r", Address()};
    args.insert(args.end(), command.begin(), command.end());
    if (options_.vfoMode && !command.empty()) {
        // rigctl learns VFO mode from the daemon and then reads a VFO before the arguments.
        args.insert(args.begin() + 5, "currVFO");
    }
    // A loaded machine may keep rigctld from answering in time: the setting is tried again
    // (setting it twice does no harm) until 20 s have gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline is looked at only after a failed try, so the command runs at least once.
    while (true) {
        if (Run(FindProgram("rigctl"), args, {}, std::chrono::seconds(10)).exitCode == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace ctltest
