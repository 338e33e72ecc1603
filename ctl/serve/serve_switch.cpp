/*
 * Polls the switch and runs commands on one thread, so that exchanges never overlap within serve.
 * Submit queues a closure, wakes Run and blocks its caller until the closure has run or Stop has
 * answered for it. Once the thread runs, model_, knownMode_, lastWhy_ and nextMapRead_ are touched
 * only there, without a lock; mutex_ guards the queue, stop_ and the copies other threads read,
 * which Publish refreshes. Start must come before a command can finish, and a job must not call
 * Submit: it would wait for its own thread.
 */
#include "serve_switch.h"

#include <nlohmann/json.hpp>

#include <random>

#include "client.h"
#include "messages.h"
#include "status.h"
#include "switch_poll.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::ordered_json;

// kStatusPollMs on average, each a little shorter or longer: in step with the window's own poll
// it could take the port at the window's every turn.
constexpr int kPollSpreadMs = 100;
// The wait between looks for a switch while no port is known, in place of PollTime.
constexpr auto kScanTime = std::chrono::seconds(1);
// The map is read again now and then: the window or map set may have stored another.
constexpr auto kMapTime = std::chrono::seconds(5);

Json TextOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The status's mode in the history's words: "antenna 2 (Yagi)", "no antenna", "band control".
std::string ModeText(int mode, const AntennaNames& names) {
    if (mode == kModeBandControl) {
        return "band control";
    }
    if (mode == kModeDisconnectAll) {
        return "no antenna";
    }
    // The status counts antennas from 0, the names and the text from 1: mode 1 is antenna 2.
    const std::string& name = names.Of(mode + 1);
    return "antenna " + std::to_string(mode + 1) + (name.empty() ? "" : " (" + name + ")");
}

// select's 1 to 4, 0 and -1 as the status's mode.
int ModeOf(int selection) {
    // 3 gives mode 2, 0 gives kModeDisconnectAll and -1 gives kModeBandControl.
    return selection > 0 ? selection - 1 : selection == 0 ? kModeDisconnectAll : kModeBandControl;
}

}  // namespace

std::chrono::milliseconds SwitchWorker::PollTime() {
    std::uniform_int_distribution<int> spread(-kPollSpreadMs, kPollSpreadMs);
    return std::chrono::milliseconds(kStatusPollMs + spread(random_));
}

Answer ErrorAnswer(int status, const std::string& text) {
    return {status, Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

SwitchWorker::SwitchWorker(std::optional<std::string> port, AntennaNames names, EventHub& hub)
    : hub_(hub), station_(hub), names_(std::move(names)), portGiven_(port.has_value()) {
    model_.port = std::move(port);
    model_.link = model_.port ? Link::Ok : Link::NoSwitch;
    statusJson_ = ctl::StatusJson(model_, names_);
    port_ = model_.port;
    // Clients have a status before the first poll; no lock is needed above, as the thread is not
    // started yet.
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
        // Set under the mutex, or the worker could test stop_, miss the change and the notify, and
        // sleep on until the next poll.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Callers of the jobs left over are still blocked in Submit and need an answer. Submit tests
    // stop_ under this mutex, so no job can join the queue after the clear. A second Stop, as from
    // the destructor, finds no thread to join and no jobs.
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
        // Taken before the mutex is released: after that the worker may already have popped the
        // job.
        answer = jobs_.back().done.get_future();
    }
    wake_.notify_all();
    // Waits without the mutex, which the worker needs to take the job. As this returns only when
    // the job has run or been dropped, callers may let their closures refer to their own locals.
    return answer.get();
}

// A poll when it is due, else the next command. A command waiting when a poll is due again
// goes first: a switch that does not answer makes each poll outlast its interval.
void SwitchWorker::Run() {
    // Due at once, so the first turn polls.
    auto nextPoll = Clock::now();
    bool polledLast = false;
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, nextPoll, [&] { return stop_ || !jobs_.empty(); });
            // Tested before the queue: commands not yet begun are left for Stop to answer.
            if (stop_) {
                return;
            }
            // When polls are overdue and commands wait, the two take turns: after a poll one
            // command goes, then polledLast is false and the poll gets its turn.
            if (!jobs_.empty() && (polledLast || Clock::now() < nextPoll)) {
                job.emplace(std::move(jobs_.front()));
                jobs_.pop_front();
            }
        }
        polledLast = !job;
        if (job) {
            // Runs with mutex_ released: Publish, called from within jobs, takes it again.
            job->done.set_value(job->run());
            continue;
        }
        Poll();
        // Counted from the end of the poll, so a slow one leaves no backlog of polls to catch up
        // on.
        nextPoll = Clock::now() + (model_.port ? PollTime() : kScanTime);
    }
}

void SwitchWorker::Poll() {
    // The poll's failures are the state it shows, not lines on stderr every 500 ms.
    const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
    if (!model_.port && !Scan()) {
        Publish();
        return;
    }
    Look();
    NoteOther();
    // Look may have dropped the port, so it is tested again. An unknown on is not equal to true
    // and reads no map.
    if (model_.port && model_.on == true && (!model_.map || Clock::now() >= nextMapRead_)) {
        RefreshMap();
    }
    Publish();
}

bool SwitchWorker::Scan() {
    std::string why;
    bool busy = false;
    std::optional<std::string> found = FindSwitch(why, busy);
    if (!found) {
        model_.link = Link::NoSwitch;
        return false;
    }
    Fail(*found, "switch found");
    // A fresh model, so that no map or status of an earlier switch is shown for this one.
    model_ = SwitchModel{};
    model_.port = std::move(found);
    return true;
}

void SwitchWorker::Look() {
    std::string why;
    switch (LookAtSwitch(model_, why)) {
        case ctl::Look::Gone:
            Gone();
            break;
        case ctl::Look::NotOpened:
            // Polls repeat the same failure; it is reported once, until the reason changes or a
            // look that gets past opening clears lastWhy_ below.
            if (why != lastWhy_) {
                Fail(*model_.port, why);
                lastWhy_ = why;
            }
            return;
        default:
            break;
    }
    lastWhy_.clear();
}

// A port that no longer exists: a given one is a switch that is off, a found one is looked for
// again.
void SwitchWorker::Gone() {
    // The first mode seen when the switch is back becomes the new starting point, not a change by
    // another program.
    knownMode_.reset();
    if (portGiven_) {
        TakeStatus(model_, NO_REPLY);
        model_.link = Link::Ok;
        return;
    }
    Fail(*model_.port, "the switch is gone; looking for it");
    // Without a port the next Poll scans again. The report above needs the port, so it comes
    // first.
    model_ = SwitchModel{};
    model_.link = Link::NoSwitch;
}

void SwitchWorker::RefreshMap() {
    SwitchMap map;
    std::string why;
    // Set before the read, so a failed one also waits out kMapTime. That holds only once a map is
    // kept: with none, Poll tries at each turn that finds the switch on.
    nextMapRead_ = Clock::now() + kMapTime;
    if (ctl::ReadMap(*model_.port, map, why) == MapRead::Ok) {
        KeepMap(map);
    }
}

void SwitchWorker::KeepMap(const SwitchMap& map) {
    // Stored first, because MapObject reads model_.map without testing it.
    model_.map = map;
    hub_.SetMap(MapObject());
}

// /api/status first: a client that has the event asks for no older status.
void SwitchWorker::Publish() {
    const std::string json = ctl::StatusJson(model_, names_);
    {
        const std::lock_guard lock(mutex_);
        statusJson_ = json;
        port_ = model_.port;
    }
    hub_.SetStatus(json);
}

std::string SwitchWorker::MapObject() const {
    Json bands = Json::object();
    for (int i = 0; i < kBandCount; ++i) {
        // Band codes start at 1 and the array at 0: antenna[0] belongs to band code 1.
        bands[GetBandName(i + 1)] = model_.map->antenna[i];
    }
    return Json{{"port", TextOrNull(model_.port)}, {"map", bands}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

Answer SwitchWorker::OpenFailed(const std::string& why) {
    // Reads the thread's last system error, so this must be called straight after the failed
    // exchange, before another system call can replace it.
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        return ErrorAnswer(409, why);
    }
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        // The model is corrected and published now rather than at the next poll.
        Gone();
        Publish();
        return ErrorAnswer(503, "no switch");
    }
    return ErrorAnswer(503, why);
}

std::optional<Answer> SwitchWorker::MapNow(SwitchMap& map) {
    std::string why;
    switch (ctl::ReadMap(*model_.port, map, why)) {
        case MapRead::NotOpened:
            return OpenFailed(why);
        case MapRead::NoWholeAnswer:
            return ErrorAnswer(502, why);
        case MapRead::Ok:
            break;
    }
    return std::nullopt;
}

std::optional<int> SwitchWorker::ModeNow() const {
    if (!model_.lastByte) {
        return std::nullopt;
    }
    const SwitchStatus status = DecodeStatus(*model_.lastByte);
    // A mode beyond band control has no meaning here and counts as not known, like no answer.
    if (!status.answered || !status.mode || *status.mode > kModeBandControl) {
        return std::nullopt;
    }
    return status.mode;
}

void SwitchWorker::NoteOther() {
    const std::optional<int> now = ModeNow();
    if (!now) {
        // knownMode_ is kept over a missed answer: if it was 0 and the next answer shows 2, the
        // change to antenna 3 is still recorded.
        return;
    }
    if (knownMode_ && *knownMode_ != *now) {
        station_.Changed(ModeText(*now, names_), Who{"other", ""});
    }
    knownMode_ = now;
}

Answer SwitchWorker::SelectNow(int selection, const Who& who, Sent& sent) {
    sent = Sent::NotOpened;
    if (!model_.port) {
        return ErrorAnswer(503, "no switch");
    }
    // Asked here, in the queue's turn: what holds when the command goes, not when it came.
    if (const auto refusal = station_.Refusal()) {
        // Tells the follower a refusal apart from a port that could not be opened.
        sent = Sent::NotSelected;
        return ErrorAnswer(409, *refusal);
    }
    const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
    std::string why;
    StatusByte shown = NO_REPLY;
    sent = SendSelect(*model_.port, selection, why, &shown);
    switch (sent) {
        case Sent::NotOpened:
            return OpenFailed(why);
        case Sent::NoAnswer:
            return ErrorAnswer(502, why);
        // The switch answered but shows something else: that status is taken over, and a mode that
        // differs from the known one goes into the history as another program's.
        case Sent::NotSelected:
            TakeStatus(model_, shown);
            NoteOther();
            Publish();
            return ErrorAnswer(502, why);
        case Sent::Ok:
            break;
    }
    TakeStatus(model_, shown);
    model_.link = Link::Ok;
    // Selecting what is already in force adds no history entry. With no known mode the comparison
    // is unequal, so the change is recorded.
    if (knownMode_ != ModeOf(selection)) {
        station_.Changed(ModeText(ModeOf(selection), names_), who);
    }
    // Without this the next poll's NoteOther would record the same change again as "other".
    knownMode_ = ModeOf(selection);
    Publish();
    return Answer{200, ctl::StatusJson(model_, names_)};
}

Answer SwitchWorker::Select(int selection, const Who& who) {
    return Submit([this, selection, who] {
        Sent sent = Sent::Ok;
        return SelectNow(selection, who, sent);
    });
}

std::optional<std::string> SwitchWorker::Port() {
    const std::lock_guard lock(mutex_);
    return port_;
}

MapRead SwitchWorker::FollowerMap(SwitchMap& map, std::string& why) {
    // These two stand when the server is stopping and the job never runs; the Answer itself is
    // ignored.
    MapRead read = MapRead::NotOpened;
    why = "serve is stopping";
    Submit([&] {
        if (!model_.port) {
            why = "no switch";
            return Answer{};
        }
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        read = ctl::ReadMap(*model_.port, map, why);
        if (read == MapRead::Ok) {
            KeepMap(map);
        }
        return Answer{};
    });
    return read;
}

std::optional<int> SwitchWorker::InForce() {
    std::optional<int> mode;
    Submit([&] {
        if (model_.port) {
            const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
            // Asks the switch now instead of trusting the last poll, which may be older than a
            // change made at the window.
            Look();
            NoteOther();
            Publish();
            mode = ModeNow();
        }
        return Answer{};
    });
    // Band control lies above kModeDisconnectAll and gives none too: no single antenna was chosen.
    // Otherwise mode 1 gives 2.
    if (!mode || *mode > kModeDisconnectAll) {
        return std::nullopt;
    }
    return *mode == kModeDisconnectAll ? 0 : *mode + 1;
}

Sent SwitchWorker::FollowerSelect(int antenna, std::string& why) {
    Sent sent = Sent::NotOpened;
    const Answer answer = Submit([&] { return SelectNow(antenna, Who{"follow", ""}, sent); });
    if (answer.status != 200) {
        // Parsed without exceptions: text that is not JSON gives a value that is no object, and
        // the fallback words are used.
        const Json body = Json::parse(answer.json, nullptr, false);
        why = body.is_object() && body.contains("error") && body["error"].is_string()
                  ? body["error"].get<std::string>()
                  : "the switch failed";
    }
    // If the job was dropped at a stop, sent is still NotOpened and why holds the stop's message.
    return answer.status == 200 ? Sent::Ok : sent;
}

Answer SwitchWorker::ReadMap() {
    return Submit([this] {
        if (!model_.port) {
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

Answer SwitchWorker::StoreMap(const MapChanges& changes, const Who& who) {
    return Submit([this, changes, who] {
        if (!model_.port) {
            return ErrorAnswer(503, "no switch");
        }
        if (const auto refusal = station_.Refusal()) {
            return ErrorAnswer(409, *refusal);
        }
        const ScopedDeviceMessagePresenter quiet(DeviceMessages(false));
        // The bands not named keep what the switch holds now, not what was read a while ago.
        SwitchMap wanted;
        if (auto failed = MapNow(wanted)) {
            return *failed;
        }
        for (int i = 0; i < kBandCount; ++i) {
            // An antenna of 0 is a value to store, not a missing one; only an empty optional keeps
            // the band's own.
            wanted.antenna[i] = changes[i].value_or(wanted.antenna[i]);
        }
        SwitchMap held;
        std::string why;
        switch (ctl::StoreMap(*model_.port, wanted, held, why)) {
            case MapStore::NotOpened:
                return OpenFailed(why);
            case MapStore::NoWholeAnswer:
                return ErrorAnswer(502, why);
            // The store failed, yet held is what the switch has now, so clients get that map along
            // with the 502. No history entry is made.
            case MapStore::NotHeld:
                KeepMap(held);
                return ErrorAnswer(502, why);
            case MapStore::Ok:
                break;
        }
        KeepMap(held);
        station_.Changed("the band map saved", who);
        return Answer{200, MapObject()};
    });
}

}  // namespace ctl::serve
