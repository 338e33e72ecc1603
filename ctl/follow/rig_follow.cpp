/*
 * Each Poll reads the radio's frequency and hands it to the follower, along with this object as
 * the source to ask for the transmit state. With a watcher present, the transmit state is read
 * first, shown, and kept in polledTx_, so that Transmitting answers from it during the same poll.
 * A failed frequency reading or a lost connection goes to RigDown, and the next good frequency
 * ends the outage.
 */
#include "rig_follow.h"

#include <algorithm>

namespace ctl {

RigFollow::RigFollow(const Options& options, std::optional<std::string> port,
                     const AntennaNames& names, Rig& rig, const FollowIo& io)
    : follower_(options, std::move(port), names, io),
      rig_(rig),
      io_(io),
      rigOutage_("rigctld " + rig.Address(), io.lines) {}

int RigFollow::Poll() {
    const auto tick = io_.now();
    std::string why;
    std::int64_t hz = 0;
    if (!rig_.GetFrequency(hz, why)) {
        RigDown(why);
        return kRetryMs;
    }
    // Back after a refusal the connection outlived, or after a new connection.
    rigOutage_.Up(rig_.Connections() != connectionsWhenDown_ ? "connected again"
                                                             : "the radio answers again");
    if (io_.watch != nullptr && !Watched(hz)) {
        return std::max(0, kPollMs - MsBetween(tick, io_.now()));
    }
    const Step step = follower_.Follow(hz, *this);
    // The kept transmit state belongs to this reading only; left in place it would answer for a
    // later one.
    polledTx_.reset();
    if (step != Step::Ok && step != Step::TooSoon) {
        return kRetryMs;
    }
    // The time already spent comes off the interval: 120 ms used of 500 leaves 380, and an overrun
    // gives 0, not a negative wait.
    return std::max(0, kPollMs - MsBetween(tick, io_.now()));
}

bool RigFollow::Watched(std::int64_t hz) {
    polledTx_.reset();
    const Tx tx = Transmitting();
    if (tx == Tx::Lost) {
        return false;
    }
    polledTx_ = tx;
    io_.watch->RadioUp(hz, tx);
    if (!io_.watch->Enabled()) {
        paused_ = true;
        return false;
    }
    if (paused_) {
        // Readings taken while paused never reached the follower, so its earlier state is dropped
        // before it gets a new one.
        follower_.Forget();
        paused_ = false;
    }
    return true;
}

Tx RigFollow::Transmitting() {
    if (polledTx_) {
        return *polledTx_;
    }
    std::string why;
    Rig::Ptt ptt = Rig::Ptt::Transmit;
    if (!rig_.GetPtt(ptt, why)) {
        if (!rig_.Connected()) {
            RigDown(why);
            return Tx::Lost;
        }
        // Refused on a good connection (the rig's I/O, a time-out): it might be transmitting.
        if (!toldPttRefused_) {
            io_.lines.Err(rigOutage_.What(), why + "; the change waits until transmit can be read");
            toldPttRefused_ = true;
        }
        return Tx::Unknown;
    }
    toldPttRefused_ = false;
    return ptt == Rig::Ptt::NotReported ? Tx::NotReported
           : ptt == Rig::Ptt::Transmit  ? Tx::Transmit
                                        : Tx::Receive;
}

void RigFollow::RigDown(const std::string& why) {
    if (io_.watch != nullptr) {
        io_.watch->RadioDown(why);
    }
    // Taken at the first failure only and before Down marks the outage, so that Poll can tell a
    // new connection from one that lasted.
    if (!rigOutage_.IsDown()) {
        connectionsWhenDown_ = rig_.Connections();
    }
    rigOutage_.Down(why);
}

}  // namespace ctl
