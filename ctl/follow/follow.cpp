// follow: the antenna follows the band the radio is on, read from rigctld (polled) or from the
// logging program's RadioInfo packets (as they come); here the command's run, on the real switch
// and the program's output.
#include <optional>
#include <string>
#include <utility>

#include "client.h"
#include "packet_follow.h"
#include "rig_follow.h"
#include "status.h"
#include "switch_poll.h"

namespace ctl {
namespace {

// The switch on its serial port, through the client's commands.
class PortSwitch : public SwitchSide {
  public:
    std::optional<std::string> Find(std::string& why) override {
        bool busy = false;
        // The scan's ports are mostly no switch: their failures are no news.
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        return FindSwitch(why, busy);
    }

    void Use(const std::string& port, bool quiet) override {
        port_ = port;
        quiet_ = quiet;
        SetMessagePort(port);
    }

    MapRead ReadMap(SwitchMap& map, std::string& why) override {
        const ScopedDeviceMessagePresenter messages(DeviceMessages(!quiet_));
        return ctl::ReadMap(port_, map, why);
    }

    std::optional<int> InForce() override {
        const ScopedDeviceMessagePresenter messages(DeviceMessages(!quiet_));
        // The same look as status takes: a leftover byte of a cut-off answer is no status.
        SwitchModel model;
        model.port = port_;
        std::string why;
        if (LookAtSwitch(model, why) != Look::Taken || !model.lastByte) {
            return std::nullopt;
        }
        const SwitchStatus status = DecodeStatus(*model.lastByte);
        if (!status.answered || !status.mode || *status.mode > kModeDisconnectAll) {
            return std::nullopt;
        }
        return *status.mode == kModeDisconnectAll ? 0 : *status.mode + 1;
    }

    Sent Select(int antenna, std::string& why) override {
        const ScopedDeviceMessagePresenter messages(DeviceMessages(!quiet_));
        return SendSelect(port_, antenna, why);
    }

  private:
    std::string port_;
    bool quiet_ = false;
};

class ProgramLines : public Lines {
  public:
    bool Out(const std::string& line) override { return WriteOut(line + "\n"); }
    void Err(const std::string& where, const std::string& text) override { Fail(where, text); }
};

int FollowRig(const Options& options, std::optional<std::string> port, const AntennaNames& names,
              const FollowIo& io) {
    RigClient rig(options.rigHost, options.rigPort);
    RigFollow follow(options, std::move(port), names, rig, io);
    while (!g_stop) {
        const int waitMs = follow.Poll();
        if (follow.OutputGone()) {
            return kExitOutput;
        }
        SleepFor(waitMs);
    }
    return kExitOk;
}

int FollowPackets(const Options& options, std::optional<std::string> port,
                  const AntennaNames& names, const FollowIo& io) {
    PacketFollow follow(options, std::move(port), names, io);
    std::string error;
    if (!follow.Open(error)) {
        Fail("", error);
        return kExitUsage;
    }
    return follow.Run();
}

}  // namespace

int RunFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names) {
    PortSwitch switchSide;
    ProgramLines lines;
    const FollowIo io{switchSide, lines, [] { return Clock::now(); }, nullptr};
    return options.n1mmPort ? FollowPackets(options, std::move(port), names, io)
                            : FollowRig(options, std::move(port), names, io);
}

}  // namespace ctl
