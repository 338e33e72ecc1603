#include "serve_switch.h"

#include <nlohmann/json.hpp>

#include <random>

#include "client.h"
#include "messages.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::ordered_json;

// 500 ms on average, each a little shorter or longer: in step with the window's own 500 ms it
// could take the port at the window's every turn.
constexpr int kPollMs = 500;
constexpr int kPollSpreadMs = 100;
constexpr auto kScanTime = std::chrono::seconds(1);
// The map is read again now and then: the window or map set may have stored another.
constexpr auto kMapTime = std::chrono::seconds(5);
constexpr auto kBusyMark = std::chrono::seconds(2);

Json TextOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::chrono::milliseconds SwitchWorker::PollTime() {
    std::uniform_int_distribution<int> spread(-kPollSpreadMs, kPollSpreadMs);
    return std::chrono::milliseconds(kPollMs + spread(random_));
}

Answer ErrorAnswer(int status, const std::string& text) {
    return {status, Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

SwitchWorker::SwitchWorker(std::optional<std::string> port, AntennaNames names, EventHub& hub)
    : hub_(hub), names_(std::move(names)), portGiven_(port.has_value()), port_(std::move(port)) {
    state_ = port_ ? State::Ok : State::NoSwitch;
    statusJson_ = StatusObject();
    hub_.SetStatus(statusJson_);
}

SwitchWorker::~SwitchWorker() {
    Stop();
}

void SwitchWorker::Start() {
    thread_ = std::thread([this] { Run(); });
}

void SwitchWorker::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    const std::lock_guard lock(mutex_);
    for (Job& job : jobs_) {
        job.done.set_value(ErrorAnswer(503, "the server is stopping"));
    }
    jobs_.clear();
}

std::string SwitchWorker::StatusJson() {
    const std::lock_guard lock(mutex_);
    return statusJson_;
}

Answer SwitchWorker::Submit(std::function<Answer()> run) {
    std::future<Answer> answer;
    {
        const std::lock_guard lock(mutex_);
        if (stop_) {
            return ErrorAnswer(503, "the server is stopping");
        }
        jobs_.push_back(Job{std::move(run), {}});
        answer = jobs_.back().done.get_future();
    }
    wake_.notify_all();
    return answer.get();
}

// A poll when it is due, else the next command. A command waiting when a poll is due again
// goes first: a switch that does not answer makes each poll outlast its interval.
void SwitchWorker::Run() {
    auto nextPoll = Clock::now();
    bool polledLast = false;
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, nextPoll, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) {
                return;
            }
            if (!jobs_.empty() && (polledLast || Clock::now() < nextPoll)) {
                job.emplace(std::move(jobs_.front()));
                jobs_.pop_front();
            }
        }
        polledLast = !job;
        if (job) {
            job->done.set_value(job->run());
            continue;
        }
        const auto tick = Clock::now();
        Poll();
        nextPoll = tick + (port_ ? PollTime() : kScanTime);
    }
}

void SwitchWorker::Poll() {
    // The poll's failures are the state it shows, not lines on stderr every 500 ms.
    const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
    if (!port_ && !Scan()) {
        Publish();
        return;
    }
    Look();
    if (port_ && view_.onOff == "On" && (!map_ || Clock::now() >= nextMapRead_)) {
        RefreshMap();
    }
    Publish();
}

bool SwitchWorker::Scan() {
    std::string why;
    bool busy = false;
    port_ = FindSwitch(why, busy);
    if (!port_) {
        state_ = State::NoSwitch;
        return false;
    }
    Fail(*port_, "switch found");
    view_ = StatusView{};
    map_.reset();
    state_ = State::Ok;
    lastOpened_ = Clock::now();
    return true;
}

void SwitchWorker::Look() {
    CComPort port{CString(port_->c_str())};
    std::string why;
    if (OpenPort(port, why, false)) {
        const StatusByte s = port.QueryStatus();
        port.Close();
        ApplyStatus(view_, s);
        state_ = State::Ok;
        lastOpened_ = Clock::now();
        lastWhy_.clear();
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        Gone();
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        // Held for an exchange is the window at work; held longer, what is shown is old.
        if (Clock::now() - lastOpened_ >= kBusyMark) {
            state_ = State::Busy;
        }
    } else if (why != lastWhy_) {
        Fail(*port_, why);
        lastWhy_ = why;
    }
}

// A port that no longer exists: a given one is a switch that is off, a found one is looked for
// again.
void SwitchWorker::Gone() {
    if (portGiven_) {
        ApplyStatus(view_, NO_REPLY);
        state_ = State::Ok;
        return;
    }
    Fail(*port_, "the switch is gone; looking for it");
    port_.reset();
    view_ = StatusView{};
    map_.reset();
    state_ = State::NoSwitch;
}

void SwitchWorker::RefreshMap() {
    SwitchMap map;
    std::string why;
    nextMapRead_ = Clock::now() + kMapTime;
    if (ctl::ReadMap(*port_, map, why) == MapRead::Ok) {
        KeepMap(map);
    }
}

void SwitchWorker::KeepMap(const SwitchMap& map) {
    map_ = map;
    hub_.SetMap(MapObject());
}

void SwitchWorker::Publish() {
    std::string json = StatusObject();
    hub_.SetStatus(json);
    const std::lock_guard lock(mutex_);
    statusJson_ = std::move(json);
}

std::string SwitchWorker::StatusObject() const {
    Json names = Json::object();
    for (int a = 1; a <= 4; ++a) {
        if (!names_.Of(a).empty()) {
            names[std::to_string(a)] = names_.Of(a);
        }
    }
    const char* link = state_ == State::NoSwitch ? "no switch"
                       : state_ == State::Busy   ? "busy"
                                                 : "ok";
    Json status = {{"port", TextOrNull(port_)}, {"link", link}};
    status["switch"] = view_.onOff.empty() ? Json(nullptr) : Json(view_.onOff);
    status["band"] = TextOrNull(view_.band);
    status["power"] = TextOrNull(view_.power);
    status["antenna"] = view_.antenna ? Json(*view_.antenna) : Json(nullptr);
    const std::string& name = names_.Of(view_.antenna.value_or(0));
    status["antennaName"] = name.empty() ? Json(nullptr) : Json(name);
    // Under the flag the mode bits name the antenna only: band control is in force.
    Json mode = nullptr;
    if (view_.mode && *view_.mode < kModeCount) {
        mode = ModeCaption(*view_.mode);
    } else if (!view_.mode && view_.lastByte && DecodeStatus(*view_.lastByte).bandControl) {
        mode = ModeCaption(kModeBandControl);
    }
    status["mode"] = mode;
    status["names"] = names;
    return status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string SwitchWorker::MapObject() const {
    Json bands = Json::object();
    for (int i = 0; i < kBandCount; ++i) {
        bands[GetBandName(i + 1)] = map_->antenna[i];
    }
    return Json{{"port", TextOrNull(port_)}, {"map", bands}}.dump(-1, ' ', false,
                                                                  Json::error_handler_t::replace);
}

Answer SwitchWorker::OpenFailed(const std::string& why) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        return ErrorAnswer(409, why);
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        Gone();
        Publish();
        return ErrorAnswer(503, "no switch");
    }
    return ErrorAnswer(503, why);
}

std::optional<Answer> SwitchWorker::MapNow(SwitchMap& map) {
    std::string why;
    switch (ctl::ReadMap(*port_, map, why)) {
        case MapRead::NotOpened:
            return OpenFailed(why);
        case MapRead::NoWholeAnswer:
            return ErrorAnswer(502, why);
        case MapRead::Ok:
            break;
    }
    return std::nullopt;
}

Answer SwitchWorker::Select(int selection) {
    return Submit([this, selection] {
        if (!port_) {
            return ErrorAnswer(503, "no switch");
        }
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        std::string why;
        StatusByte shown = NO_REPLY;
        switch (SendSelect(*port_, selection, why, &shown)) {
            case Sent::NotOpened:
                return OpenFailed(why);
            case Sent::NoAnswer:
                return ErrorAnswer(502, why);
            case Sent::NotSelected:
                ApplyStatus(view_, shown);
                Publish();
                return ErrorAnswer(502, why);
            case Sent::Ok:
                break;
        }
        ApplyStatus(view_, shown);
        state_ = State::Ok;
        lastOpened_ = Clock::now();
        Publish();
        return Answer{200, StatusObject()};
    });
}

Answer SwitchWorker::ReadMap() {
    return Submit([this] {
        if (!port_) {
            return ErrorAnswer(503, "no switch");
        }
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        SwitchMap map;
        if (auto failed = MapNow(map)) {
            return *failed;
        }
        KeepMap(map);
        return Answer{200, MapObject()};
    });
}

Answer SwitchWorker::StoreMap(const MapChanges& changes) {
    return Submit([this, changes] {
        if (!port_) {
            return ErrorAnswer(503, "no switch");
        }
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        // The bands not named keep what the switch holds now, not what was read a while ago.
        SwitchMap wanted;
        if (auto failed = MapNow(wanted)) {
            return *failed;
        }
        for (int i = 0; i < kBandCount; ++i) {
            wanted.antenna[i] = changes[i].value_or(wanted.antenna[i]);
        }
        SwitchMap held;
        std::string why;
        switch (ctl::StoreMap(*port_, wanted, held, why)) {
            case MapStore::NotOpened:
                return OpenFailed(why);
            case MapStore::NoWholeAnswer:
                return ErrorAnswer(502, why);
            case MapStore::NotHeld:
                KeepMap(held);
                return ErrorAnswer(502, why);
            case MapStore::Ok:
                break;
        }
        KeepMap(held);
        return Answer{200, MapObject()};
    });
}

}  // namespace ctl::serve
