/*
 * Holds the radio's, follow's, lock's and history's state under one mutex and renders each as
 * JSON. A setter takes mutex_, changes its fields and ends in PublishLocked, which hands all four
 * texts to the hub before the mutex is released, so events leave in the order of the changes.
 * Refusal weighs the lock and the radio together under the same mutex. The methods ending in
 * Locked expect it to be held; it is not recursive, so calling a public method from one of them
 * would deadlock.
 */
#include "serve_station.h"

#include <nlohmann/json.hpp>

#include "band_edges.h"
#include "trace_file.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::ordered_json;

// Bytes that are not valid UTF-8 come out as U+FFFD; the library's default would throw in the
// middle of a publish.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Tells whether transmit could be read, not what it was: Receive and Transmit both give "read",
// and the transmitting field carries the difference.
const char* PttText(Tx tx) {
    switch (tx) {
        case Tx::Receive:
        case Tx::Transmit:
            return "read";
        case Tx::NotReported:
            return "not reported";
        default:
            return "unreadable";
    }
}

}  // namespace

std::string WhoText(const Who& who) {
    const std::string beside = who.address.empty() ? "" : " (" + who.address + ")";
    if (who.by == "page" || who.by == "api") {
        return (who.by == "page" ? "the page" : "the API") + beside;
    }
    if (who.by == "other") {
        return "another program";
    }
    return who.by + beside;
}

Station::Station(EventHub& hub) : hub_(hub) {
    const std::lock_guard lock(mutex_);
    PublishLocked();
}

void Station::SetSource(const std::string& source, const std::string& where, bool requirePtt) {
    const std::lock_guard lock(mutex_);
    source_ = source;
    where_ = where;
    requirePtt_ = requirePtt;
    // Shown beside a link that is down until RadioUp clears it or RadioDown gives its own reason.
    why_ = "not read yet";
    PublishLocked();
}

void Station::RadioUp(std::int64_t hz, Tx tx) {
    const std::lock_guard lock(mutex_);
    linkUp_ = true;
    why_.clear();
    hz_ = hz;
    // Unknown: not readable this time, and Lost: gone; neither is a word on transmitting.
    tx_ = tx == Tx::Lost ? Tx::Unknown : tx;
    PublishLocked();
}

void Station::RadioDown(const std::string& why) {
    const std::lock_guard lock(mutex_);
    linkUp_ = false;
    why_ = why;
    // hz_ stays as last read; RadioJsonLocked hides it while linkUp_ is false.
    tx_.reset();
    PublishLocked();
}

void Station::FollowSaid(const std::string& line) {
    const std::lock_guard lock(mutex_);
    lastSaid_ = line;
    PublishLocked();
}

bool Station::FollowEnabled() {
    const std::lock_guard lock(mutex_);
    return enabled_;
}

bool Station::SetFollowEnabled(bool enabled) {
    const std::lock_guard lock(mutex_);
    // Without a source the wish is dropped, not kept for later: enabled_ stays as it was.
    if (source_.empty()) {
        return false;
    }
    enabled_ = enabled;
    PublishLocked();
    return true;
}

void Station::SetLock(bool locked, const std::string& by) {
    const std::lock_guard lock(mutex_);
    // The optional is itself the lock flag: a lock with an empty name still counts, and a second
    // lock replaces the first one's name.
    lockedBy_ = locked ? std::optional<std::string>(by) : std::nullopt;
    PublishLocked();
}

std::optional<std::string> Station::Refusal() {
    const std::lock_guard lock(mutex_);
    if (lockedBy_) {
        return "locked by " + *lockedBy_;
    }
    // With the link down or tx_ not set, only the lock can refuse.
    if (!linkUp_ || !tx_) {
        return std::nullopt;
    }
    if (*tx_ == Tx::Transmit) {
        return "the radio is transmitting";
    }
    if (*tx_ == Tx::NotReported && requirePtt_) {
        return "the radio does not report transmit (--require-ptt)";
    }
    return std::nullopt;
}

void Station::Changed(const std::string& what, const Who& who) {
    const std::lock_guard lock(mutex_);
    history_.push_front(Change{devtrace::UtcNow(), what, who});
    // One entry comes in per call, so dropping one is enough: the 21st change pushes out the
    // oldest.
    if (history_.size() > kHistory) {
        history_.pop_back();
    }
    PublishLocked();
}

std::string Station::RadioJson() {
    const std::lock_guard lock(mutex_);
    return RadioJsonLocked();
}

std::string Station::FollowJson() {
    const std::lock_guard lock(mutex_);
    return FollowJsonLocked();
}

std::string Station::LockJson() {
    const std::lock_guard lock(mutex_);
    return LockJsonLocked();
}

std::string Station::HistoryJson() {
    const std::lock_guard lock(mutex_);
    return HistoryJsonLocked();
}

std::string Station::RadioJsonLocked() const {
    // The readings below hang on this, so a frequency left from before the link fell is not shown
    // as current.
    const bool shown = !source_.empty() && linkUp_ && hz_.has_value();
    // 0 stands here for no band and gives null, so GetBandName is not asked for it.
    const int band = shown ? BandCodeForFrequency(*hz_) : 0;
    Json radio{{"source", source_.empty() ? Json(nullptr) : Json(source_)},
               {"address", source_.empty() ? Json(nullptr) : Json(where_)},
               {"link", source_.empty() ? "none"
                        : linkUp_       ? "up"
                                        : "down"},
               {"why", why_.empty() ? Json(nullptr) : Json(why_)},
               {"frequency", shown ? Json(*hz_) : Json(nullptr)},
               {"kHz", shown ? Json(KHz(*hz_)) : Json(nullptr)},
               {"band", band != 0 ? Json(GetBandName(band)) : Json(nullptr)},
               {"transmitting", shown && tx_ && (*tx_ == Tx::Transmit || *tx_ == Tx::Receive)
                                    ? Json(*tx_ == Tx::Transmit)
                                    : Json(nullptr)},
               {"ptt", shown && tx_ ? Json(PttText(*tx_)) : Json(nullptr)},
               {"requirePtt", requirePtt_}};
    return Dump(radio);
}

std::string Station::FollowJsonLocked() const {
    // The source is tested first: enabled_ starts true, so without a source it would read as "on".
    const char* state = source_.empty() ? "off" : enabled_ ? "on" : "paused";
    return Dump(Json{{"state", state},
                     {"source", source_.empty() ? Json(nullptr) : Json(source_)},
                     {"last", lastSaid_.empty() ? Json(nullptr) : Json(lastSaid_)}});
}

std::string Station::LockJsonLocked() const {
    return Dump(Json{{"locked", lockedBy_.has_value()},
                     {"by", lockedBy_ ? Json(*lockedBy_) : Json(nullptr)}});
}

std::string Station::HistoryJsonLocked() const {
    // Made an array at once, so that an empty history is [] and not null.
    Json changes = Json::array();
    for (const Change& c : history_) {
        changes.push_back(
            Json{{"at", c.at},
                 {"change", c.what},
                 {"by", c.who.by},
                 {"address", c.who.address.empty() ? Json(nullptr) : Json(c.who.address)},
                 {"text", c.what + " by " + WhoText(c.who)}});
    }
    return Dump(Json{{"changes", changes}});
}

void Station::PublishLocked() {
    hub_.Set("radio", RadioJsonLocked());
    hub_.Set("follow", FollowJsonLocked());
    hub_.Set("lock", LockJsonLocked());
    hub_.Set("history", HistoryJsonLocked());
}

}  // namespace ctl::serve
