/*
 * Decides which hosts are believed and whether a line may be said now, with both memories bounded.
 */
#include "senders.h"

#include <algorithm>
#include <iterator>

namespace ctl {

bool Once::Now(const std::string& kind, Clock::time_point now) {
    if (const auto found = said_.find(kind); found != said_.end()) {
        if (now - found->second < again_) {
            return false;
        }
        found->second = now;
        return true;
    }
    // Expired kinds are swept out only when the map is full; if none has expired, the new kind
    // stays unsaid.
    if (said_.size() >= most_) {
        std::erase_if(said_, [&](const auto& entry) { return now - entry.second >= again_; });
        if (said_.size() >= most_) {
            return false;
        }
    }
    said_.emplace(kind, now);
    return true;
}

bool Senders::Believed(const std::string& host) const {
    return named_.empty() ? host == first_ : std::ranges::find(named_, host) != named_.end();
}

bool Senders::TellIgnored(const std::string& host) {
    // The size is tested first, so a full set takes in no further host.
    return told_.size() < kMostTold && told_.insert(host).second;
}

}  // namespace ctl
