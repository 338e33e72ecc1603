// serve's one owner of the switch: a thread of its own polls it (kStatusPollMs) and runs the
// clients' commands one at a time in the order they came. Each exchange opens the port for
// itself alone, so the window and the other commands work the switch beside it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "band_map.h"
#include "client.h"
#include "names.h"
#include "serve_events.h"
#include "serve_station.h"
#include "switch_state.h"

namespace ctl::serve {

// An HTTP status and its JSON body.
struct Answer {
    int status = 200;
    std::string json;
};
Answer ErrorAnswer(int status, const std::string& text);

// A band's new antenna 0 to 4; none for a band that keeps its own.
using MapChanges = std::array<std::optional<int>, kBandCount>;

class SwitchWorker {
  public:
    // `port`: the one given, kept to; none: looked for, and again whenever it is gone.
    SwitchWorker(std::optional<std::string> port, AntennaNames names, EventHub& hub);
    ~SwitchWorker();
    SwitchWorker(const SwitchWorker&) = delete;
    SwitchWorker& operator=(const SwitchWorker&) = delete;

    void Start();
    // The exchange under way ends; commands still queued are answered 503.
    void Stop();

    // The status object as the last poll left it.
    std::string StatusJson();
    const AntennaNames& Names() const { return names_; }

    // select: 1 to 4, 0 for none, -1 for band control. A select and a map's store are refused
    // (409) while the station says no: locked, or the radio transmits.
    Answer Select(int selection, const Who& who = {});
    Answer ReadMap();
    Answer StoreMap(const MapChanges& changes, const Who& who = {});

    ctl::serve::Station& Station() { return station_; }

    // The follower's calls, on the same queue and under the same interlocks as the clients'.
    std::optional<std::string> Port();
    MapRead FollowerMap(SwitchMap& map, std::string& why);
    // The antenna the switch shows in force, 0 for none; none when it is not known.
    std::optional<int> InForce();
    Sent FollowerSelect(int antenna, std::string& why);

  private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::function<Answer()> run;
        std::promise<Answer> done;
    };

    Answer Submit(std::function<Answer()> run);
    Answer SelectNow(int selection, const Who& who, Sent& sent);
    // A change of what is in force that serve did not make.
    void NoteOther();
    std::optional<int> ModeNow() const;
    std::chrono::milliseconds PollTime();
    void Run();
    void Poll();
    bool Scan();
    void Look();
    void RefreshMap();
    void Gone();
    void Publish();
    void KeepMap(const SwitchMap& map);
    // A command that could not open the port: 409 while another program holds it, else 503.
    Answer OpenFailed(const std::string& why);
    // The map as the switch holds it; when none came, the answer that says why.
    std::optional<Answer> MapNow(SwitchMap& map);
    std::string MapObject() const;

    EventHub& hub_;
    ctl::serve::Station station_;
    const AntennaNames names_;
    const bool portGiven_;

    std::mutex mutex_;  // the queue, the stop and the status text
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::string statusJson_;
    std::optional<std::string> port_;  // the model's, for the follower
    std::thread thread_;

    // The poll thread's own. The model's port: the one given, or the one found; none while
    // there is none.
    SwitchModel model_;
    Clock::time_point nextMapRead_;
    std::string lastWhy_;
    std::optional<int> knownMode_;  // what was in force at the last look or change of ours
    std::minstd_rand random_{std::random_device{}()};
};

}  // namespace ctl::serve
