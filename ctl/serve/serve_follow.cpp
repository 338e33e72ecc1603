/*
 * Runs the radio follower on a thread of its own inside serve. Small adapters turn the follower's
 * switch, output and watch calls into calls on the SwitchWorker and its Station, and Parts keeps
 * them together with the one follower that Make chose. Make comes first, then Open, which can
 * fail, then Start; Join returns once the loop has seen g_stop.
 */
#include "serve_follow.h"

#include <optional>
#include <utility>

#include "client.h"
#include "packet_follow.h"
#include "rig_client.h"
#include "rig_follow.h"

namespace ctl::serve {
namespace {

// The switch as the follower sees it: the worker's, each call a command on its queue.
class QueuedSwitch : public SwitchSide {
  public:
    explicit QueuedSwitch(SwitchWorker& worker) : worker_(worker) {}

    std::optional<std::string> Find(std::string& why) override {
        std::optional<std::string> port = worker_.Port();
        if (!port) {
            why = "no switch found";
        }
        return port;
    }
    void Use(const std::string&, bool) override {}  // the worker's port, whichever it is
    MapRead ReadMap(SwitchMap& map, std::string& why) override {
        return worker_.FollowerMap(map, why);
    }
    std::optional<int> InForce() override { return worker_.InForce(); }
    Sent Select(int antenna, std::string& why) override {
        return worker_.FollowerSelect(antenna, why);
    }

  private:
    SwitchWorker& worker_;
};

// The decisions on standard output (the journal) and on the page; serve goes on whether or not
// its output can be written.
class StationLines : public Lines {
  public:
    explicit StationLines(Station& station) : station_(station) {}
    // The station gets the bare line, standard output the line with its end; true whatever became
    // of the write.
    bool Out(const std::string& line) override {
        station_.FollowSaid(line);
        WriteOut(line + "\n");
        return true;
    }
    void Err(const std::string& where, const std::string& text) override { Fail(where, text); }

  private:
    Station& station_;
};

class StationWatch : public FollowWatch {
  public:
    explicit StationWatch(Station& station) : station_(station) {}
    void RadioUp(std::int64_t hz, Tx tx) override { station_.RadioUp(hz, tx); }
    void RadioDown(const std::string& why) override { station_.RadioDown(why); }
    bool Enabled() override { return station_.FollowEnabled(); }

  private:
    Station& station_;
};

}  // namespace

// The adapters stand before io because members are built in the order declared and io is made from
// them. Parts stays at one heap address, so the pointer to watch in io holds when the owner moves.
// options and names are references: the caller keeps both alive longer than this.
struct ServeFollow::Parts {
    Parts(const Options& o, const AntennaNames& n, SwitchWorker& worker)
        : options(o),
          names(n),
          switchSide(worker),
          lines(worker.Station()),
          watch(worker.Station()),
          io{switchSide, lines, [] { return Clock::now(); }, &watch} {}

    const Options& options;
    const AntennaNames& names;
    QueuedSwitch switchSide;
    StationLines lines;
    StationWatch watch;
    FollowIo io;
    // Declared before rig, which is built on it: members are destroyed in reverse, so rig goes
    // first.
    std::unique_ptr<RigClient> rigClient;
    std::unique_ptr<RigFollow> rig;
    std::unique_ptr<PacketFollow> packets;
};

// Null when neither a rig host nor a logger port is given; with both, the logger port wins.
std::unique_ptr<ServeFollow> ServeFollow::Make(const Options& options, const AntennaNames& names,
                                               SwitchWorker& worker) {
    if (options.rigHost.empty() && !options.n1mmPort) {
        return nullptr;
    }
    auto parts = std::make_unique<Parts>(options, names, worker);
    Station& station = worker.Station();
    if (options.n1mmPort) {
        parts->packets = std::make_unique<PacketFollow>(options, std::nullopt, names, parts->io);
        const std::string host = options.listenAddress.empty() ? "0.0.0.0" : options.listenAddress;
        station.SetSource("logger", "UDP " + host + ":" + *options.n1mmPort, options.requirePtt);
    } else {
        parts->rigClient = std::make_unique<RigClient>(options.rigHost, options.rigPort);
        parts->rig =
            std::make_unique<RigFollow>(options, std::nullopt, names, *parts->rigClient, parts->io);
        station.SetSource("rigctld", parts->rigClient->Address(), options.requirePtt);
    }
    return std::unique_ptr<ServeFollow>(new ServeFollow(std::move(parts)));
}

ServeFollow::ServeFollow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

ServeFollow::~ServeFollow() {
    Join();
}

// Only the logger has a port to bind; with a rig this is true at once and error stays as it was.
bool ServeFollow::Open(std::string& error) {
    return !parts_->packets || parts_->packets->Open(error);
}

void ServeFollow::Start() {
    // Call it once: assigning to a thread that is still joinable ends the program. The captured
    // this stays valid because the destructor joins.
    thread_ = std::thread([this] {
        if (parts_->packets) {
            parts_->packets->Run();
            return;
        }
        // Poll gives the time to sleep before the next turn; g_stop is looked at between turns.
        while (!g_stop) {
            SleepFor(parts_->rig->Poll());
        }
    });
}

// Does nothing when Start never ran or the thread was joined before, so the destructor may call it
// again.
void ServeFollow::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace ctl::serve
