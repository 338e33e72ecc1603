// follow --rig: the radio's frequency asked of rigctld every 500 ms, the switch following it.
#pragma once

#include <optional>
#include <string>

#include "follower.h"
#include "rig_client.h"

namespace ctl {

class RigFollow : public RadioSource {
  public:
    RigFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names,
              Rig& rig, const FollowIo& io);

    // One look at the radio and, when it asks for it, at the switch; the milliseconds to wait
    // before the next.
    int Poll();
    bool OutputGone() const { return follower_.OutputGone(); }

    Tx Transmitting() override;

  private:
    void RigDown(const std::string& why);
    // serve's look: transmit asked with each reading, shown; false while follow is paused.
    bool Watched(std::int64_t hz);

    Follower follower_;
    Rig& rig_;
    FollowIo io_;
    Outage rigOutage_;
    int connectionsWhenDown_ = 0;  // the rig's connection count when it went down
    bool toldPttRefused_ = false;
    std::optional<Tx> polledTx_;  // asked with this reading already (serve)
    bool paused_ = false;
};

}  // namespace ctl
