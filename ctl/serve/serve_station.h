// serve's station: the radio as the follower inside serve reads it, follow's state, the lock and
// the switch's last changes with who made them. Each is a hub event (radio, follow, lock,
// history) as it changes; the interlocks that every switching command passes are read here.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "follower.h"
#include "serve_events.h"

namespace ctl::serve {

// Who asked for a change: "page", "api", "follow", "other" (a change serve did not make), or
// another client of the queue's by its own word; the client's address where there is one.
struct Who {
    std::string by = "client";
    std::string address;
};

class Station {
  public:
    static constexpr std::size_t kHistory = 20;

    explicit Station(EventHub& hub);

    // The radio followed: "rigctld" or "logger", and its address; none given: follow is off.
    void SetSource(const std::string& source, const std::string& where, bool requirePtt);
    void RadioUp(std::int64_t hz, Tx tx);
    void RadioDown(const std::string& why);
    // The follower's last decision, in its own words.
    void FollowSaid(const std::string& line);
    bool FollowEnabled();
    // False when serve follows no radio.
    bool SetFollowEnabled(bool enabled);
    void SetLock(bool locked, const std::string& by);

    // Why a switching command may not go now; none when it may.
    std::optional<std::string> Refusal();
    void Changed(const std::string& what, const Who& who);

    std::string RadioJson();
    std::string FollowJson();
    std::string LockJson();
    std::string HistoryJson();

  private:
    struct Change {
        std::string at;
        std::string what;
        Who who;
    };
    // Under mutex_.
    std::string RadioJsonLocked() const;
    std::string FollowJsonLocked() const;
    std::string LockJsonLocked() const;
    std::string HistoryJsonLocked() const;
    void PublishLocked();

    EventHub& hub_;
    std::mutex mutex_;
    std::string source_;  // empty: no radio followed
    std::string where_;
    bool requirePtt_ = false;
    bool linkUp_ = false;
    std::string why_;  // the link's fault while it is down
    std::optional<std::int64_t> hz_;
    std::optional<Tx> tx_;
    bool enabled_ = true;
    std::string lastSaid_;
    std::optional<std::string> lockedBy_;
    std::deque<Change> history_;  // the newest first
};

// Who in words: "the page (127.0.0.1)", "follow", "another program".
std::string WhoText(const Who& who);

}  // namespace ctl::serve
