// Whose packets follow --n1mm believes, and which of its lines are said again: by the sender's
// address, with a bound on what is remembered however many addresses send.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

// A line of each kind once, and again once the quiet time has passed since it was said.
class Once {
  public:
    using Clock = std::chrono::steady_clock;
    // `again`: the quiet time; `most`: how many kinds are remembered (past it, new ones go unsaid
    // until the old ones' quiet times are over).
    Once(std::chrono::milliseconds again, std::size_t most) : again_(again), most_(most) {}
    // Whether the line of `kind` is to be said now; it counts as said when so.
    bool Now(const std::string& kind, Clock::time_point now);

  private:
    std::chrono::milliseconds again_;
    std::size_t most_;
    std::map<std::string, Clock::time_point> said_;
};

// The senders believed: those named (--from), or else the first heard.
class Senders {
  public:
    explicit Senders(std::vector<std::string> named) : named_(std::move(named)) {}
    bool Named() const { return !named_.empty(); }
    bool Believed(const std::string& host) const;
    // No sender named and none believed yet: this one may be.
    bool Open() const { return named_.empty() && first_.empty(); }
    void Believe(const std::string& host) { first_ = host; }
    const std::string& First() const { return first_; }
    // True the first time a host not believed is met, for one line each; at most kMostTold
    // hosts are told.
    bool TellIgnored(const std::string& host);

    static constexpr std::size_t kMostTold = 64;

  private:
    std::vector<std::string> named_;
    std::string first_;
    std::set<std::string> told_;
};

}  // namespace ctl
