// quorvan-ctl's scan for the switch: the ports probed side by side, each as one step of its own
// (opened, probed, closed), and the lowest that answers taken, as a scan port by port finds it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "client.h"
#include "port_scan.h"

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// As OpenPort waits for a port another program holds: the window holds one for an exchange.
constexpr auto kBusyWait = 2000ms;
constexpr auto kBusyRetry = 20ms;
// Ports that fail or answer at once are probed one after the other, as before. A probe that
// keeps the scan waiting this long (a switch answers in some 10 ms; a silent port takes its
// read's time-out, a second) has the rest probed beside it.
constexpr auto kHeadStart = 100ms;
// A scan that takes longer says on a terminal what it does.
constexpr auto kSayAfter = 1s;
// Ports open at once: the serial layer has room for 32.
constexpr std::size_t kAtOnce = 16;

enum class Outcome { Pending, Answered, NoSwitch, Busy, Refused };

class Scan {
  public:
    explicit Scan(std::vector<PortInfo> ports) : ports_(std::move(ports)) {
        first_.assign(ports_.size(), Outcome::Pending);
        busy_.assign(ports_.size(), 0);
        // The names that lead to one device are one group, probed in order by one thread: two
        // at once would find each other busy.
        std::map<std::string, std::size_t> byDevice;
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            const std::string& device = ports_[i].device;
            const auto known = device.empty() ? byDevice.end() : byDevice.find(device);
            if (known != byDevice.end()) {
                groups_[known->second].push_back(i);
                continue;
            }
            if (!device.empty()) {
                byDevice.emplace(device, groups_.size());
            }
            groups_.push_back({i});
        }
    }
    ~Scan() { Join(); }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    std::optional<std::size_t> Run(ScanNotice notice);
    // Waits for the probes still under way: one on a port after the winner is given its
    // time-out, and its port then closed as the step closes it.
    void Join() {
        for (std::thread& t : threads_) {
            t.join();
        }
        threads_.clear();
    }
    const std::vector<PortInfo>& Ports() const { return ports_; }
    bool Busy(std::size_t i) const { return busy_[i] != 0; }
    bool Refused(std::size_t i) const { return first_[i] == Outcome::Refused; }

  private:
    using Lock = std::unique_lock<std::mutex>;

    Outcome Probe(std::size_t i);
    void FirstRound(std::size_t group);
    void Retry(std::size_t i);
    // The lowest port that answered once every port before it has had its say; in the retry
    // round only the ports held in the first count.
    std::optional<std::size_t> Winner(bool retried, bool& settled) const;
    std::optional<std::size_t> RunFirstRound(Lock& lock, ScanNotice notice);
    std::optional<std::size_t> RunRetries(Lock& lock, ScanNotice notice);
    void SayWhenSlow(ScanNotice notice, Clock::time_point now);
    void Launch(Lock& lock, void (Scan::*step)(std::size_t), std::size_t arg);

    const std::vector<PortInfo> ports_;
    std::vector<std::vector<std::size_t>> groups_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ from here on.
    std::vector<Outcome> first_;
    std::vector<Outcome> retry_;
    std::vector<char> busy_;  // the port's last probe found it held
    std::size_t running_ = 0;
    bool done_ = false;  // the winner is known: no more retries
    bool said_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point retryUntil_{};
};

// One scan step, as the window's Auto Port takes it: the port opened, probed and closed.
Outcome Scan::Probe(std::size_t i) {
    CComPort port{CString(ports_[i].name.c_str())};
    SetLastError(ERROR_SUCCESS);
    const bool found = port.Probe(0) != FALSE;
    const DWORD error = GetLastError();
    const Lock lock(mutex_);
    busy_[i] = !found && error == ERROR_SHARING_VIOLATION ? 1 : 0;
    if (found) {
        return Outcome::Answered;
    }
    if (error == ERROR_SHARING_VIOLATION) {
        return Outcome::Busy;
    }
    return error == ERROR_ACCESS_DENIED ? Outcome::Refused : Outcome::NoSwitch;
}

void Scan::FirstRound(std::size_t group) {
    for (const std::size_t i : groups_[group]) {
        const Outcome outcome = g_stop ? Outcome::NoSwitch : Probe(i);
        const Lock lock(mutex_);
        first_[i] = outcome;
        if (outcome == Outcome::Answered) {
            // The other names of this switch come after it: none of them can be the lowest.
            for (const std::size_t j : groups_[group]) {
                first_[j] = first_[j] == Outcome::Pending ? Outcome::NoSwitch : first_[j];
            }
            break;
        }
    }
    const Lock lock(mutex_);
    --running_;
    changed_.notify_all();
}

// Ports another program held in the first round get a second chance once it lets go.
void Scan::Retry(std::size_t i) {
    Lock lock(mutex_);
    for (;;) {
        lock.unlock();
        const Outcome outcome = g_stop ? Outcome::NoSwitch : Probe(i);
        lock.lock();
        if (outcome != Outcome::Busy || done_ || Clock::now() >= retryUntil_ || g_stop) {
            retry_[i] = outcome == Outcome::Answered ? outcome : Outcome::NoSwitch;
            changed_.notify_all();
            return;
        }
        changed_.wait_until(lock, std::min(Clock::now() + kBusyRetry, retryUntil_),
                            [this] { return done_; });
    }
}

// A step in a thread of its own; taken here, the lock let go meanwhile, when no thread can be
// had.
void Scan::Launch(Lock& lock, void (Scan::*step)(std::size_t), std::size_t arg) {
    try {
        threads_.emplace_back(step, this, arg);
    } catch (const std::system_error&) {
        lock.unlock();
        (this->*step)(arg);
        lock.lock();
    }
}

std::optional<std::size_t> Scan::Winner(bool retried, bool& settled) const {
    const std::vector<Outcome>& round = retried ? retry_ : first_;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (retried && first_[i] != Outcome::Busy) {
            continue;
        }
        if (round[i] == Outcome::Pending) {
            settled = false;
            return std::nullopt;
        }
        if (round[i] == Outcome::Answered) {
            settled = true;
            return i;
        }
    }
    settled = true;
    return std::nullopt;
}

void Scan::SayWhenSlow(ScanNotice notice, Clock::time_point now) {
    if (notice != ScanNotice::OnTerminal || said_ || now - start_ < kSayAfter) {
        return;
    }
    said_ = true;
    if (isatty(STDERR_FILENO) != 0) {
        std::vector<std::string> names;
        for (const PortInfo& p : ports_) {
            names.push_back(p.name);
        }
        Fail("", "looking for the switch on " + PortListText(names) + " ...");
    }
}

std::optional<std::size_t> Scan::RunFirstRound(Lock& lock, ScanNotice notice) {
    std::size_t next = 0;
    bool allAtOnce = false;
    Clock::time_point launched = start_;
    for (;;) {
        bool settled = false;
        const std::optional<std::size_t> winner = Winner(false, settled);
        if (settled) {
            return winner;
        }
        const Clock::time_point now = Clock::now();
        SayWhenSlow(notice, now);
        allAtOnce = allAtOnce || (running_ > 0 && now - launched >= kHeadStart);
        while (next < groups_.size() && !g_stop &&
               (allAtOnce ? running_ < kAtOnce : running_ == 0)) {
            ++running_;
            Launch(lock, &Scan::FirstRound, next++);
            launched = now;
        }
        if (g_stop && running_ == 0) {
            return std::nullopt;
        }
        if (said_ && allAtOnce) {
            changed_.wait(lock);
        } else if (said_) {
            changed_.wait_until(lock, launched + kHeadStart);
        } else {
            changed_.wait_until(lock, allAtOnce
                                          ? start_ + kSayAfter
                                          : std::min(start_ + kSayAfter, launched + kHeadStart));
        }
    }
}

std::optional<std::size_t> Scan::RunRetries(Lock& lock, ScanNotice notice) {
    retry_.assign(ports_.size(), Outcome::Pending);
    retryUntil_ = Clock::now() + kBusyWait;
    for (std::size_t i = 0; i < ports_.size() && !g_stop; ++i) {
        if (first_[i] == Outcome::Busy) {
            Launch(lock, &Scan::Retry, i);
        }
    }
    for (;;) {
        bool settled = false;
        const std::optional<std::size_t> winner = Winner(true, settled);
        if (settled || g_stop) {
            done_ = true;
            changed_.notify_all();
            return winner;
        }
        SayWhenSlow(notice, Clock::now());
        if (said_) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, start_ + kSayAfter);
        }
    }
}

std::optional<std::size_t> Scan::Run(ScanNotice notice) {
    Lock lock(mutex_);
    const std::optional<std::size_t> winner = RunFirstRound(lock, notice);
    if (winner || g_stop) {
        return winner;
    }
    for (const char b : busy_) {
        if (b != 0) {
            return RunRetries(lock, notice);
        }
    }
    return std::nullopt;
}

// The names of the ports marked, in scan order: "Com1, Com3 to Com5, /dev/ttyUSB9".
std::string MarkedPorts(const Scan& scan, bool (Scan::*marked)(std::size_t) const) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < scan.Ports().size(); ++i) {
        if ((scan.*marked)(i)) {
            names.push_back(scan.Ports()[i].name);
        }
    }
    return PortListText(names);
}

}  // namespace

// busySeen: some port could not be looked at, held by another program or refused (permission,
// or a port the serial layer does not use; its line said why): not "no switch", exit 4.
std::optional<std::string> FindSwitch(std::string& why, bool& busySeen, ScanNotice notice) {
    std::vector<PortInfo> ports = SystemPorts();
    if (ports.empty()) {
        busySeen = false;
        why = "no switch found: the system lists no serial port";
        return std::nullopt;
    }
    Scan scan(std::move(ports));
    const std::optional<std::size_t> found = scan.Run(notice);
    scan.Join();
    if (found) {
        return scan.Ports()[*found].name;
    }
    const std::string held = MarkedPorts(scan, &Scan::Busy);
    const std::string denied = MarkedPorts(scan, &Scan::Refused);
    std::vector<std::string> all;
    for (const PortInfo& p : scan.Ports()) {
        all.push_back(p.name);
    }
    busySeen = !held.empty() || !denied.empty();
    why = "no switch found on " + PortListText(all);
    if (busySeen) {
        const std::string both = !denied.empty() && !held.empty() ? "; " : "";
        why += " (" + (denied.empty() ? "" : "refused: " + denied) + both +
               (held.empty() ? "" : "busy: " + held) + ")";
    }
    return std::nullopt;
}

}  // namespace ctl
