// follow --n1mm: the logging program's RadioInfo packets, the newest acted on, from the senders
// believed only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "follower.h"
#include "radio_info.h"
#include "senders.h"
#include "udp_listener.h"

namespace ctl {

class PacketFollow : public RadioSource {
  public:
    PacketFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names,
                 const FollowIo& io);

    bool Open(std::string& error);
    // Until stopped: the exit code.
    int Run();

    Tx Transmitting() override;

  private:
    static constexpr int kWakeMs = 250;  // how soon a stop or the silence is noticed
    // Taken at once before acting: a backlog is never worked through one by one.
    static constexpr int kMostDrained = 1024;
    static constexpr std::size_t kMostFaultsTold = 256;
    using Radio = std::pair<std::string, int>;  // a sender's radio number

    void Receive();
    void Drain();
    void ReceiveFailed(const std::string& why);
    void Act();
    void Take(const UdpListener::Datagram& datagram);
    void Ignored(const std::string& host);
    void Faulty(const ParsedPacket& packet, const UdpListener::Datagram& datagram);
    const RadioInfo* Latest(const std::string& sender) const;
    void FollowReading();
    // serve's look: the followed radio's latest reading shown; false while follow is paused.
    bool Watched();
    int MsSince(Clock::time_point t) const { return MsBetween(t, io_.now()); }

    const Options& options_;
    FollowIo io_;
    Follower follower_;
    UdpListener listener_;
    Senders senders_;
    const int silenceMs_;
    const int quietMs_;
    Once faultsTold_;
    // Each radio's latest packet: at most kMaxRadioNr for each sender believed.
    std::map<Radio, RadioInfo> radios_;
    std::map<std::string, int> active_;  // each sender's active radio
    std::string followed_;               // the sender whose radio is followed
    std::optional<RadioInfo> reading_;   // the one followed
    bool fresh_ = false;                 // a reading not acted on yet
    std::optional<Clock::time_point> retryAt_;
    bool mustWait_ = false;  // retryAt_ is a failed switch's or the least time between changes
    Clock::time_point lastPacket_;
    bool silent_ = false;
    bool toldReceiveFailed_ = false;
    bool paused_ = false;
};

}  // namespace ctl
