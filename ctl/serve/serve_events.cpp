/*
 * Spreads named events to connected clients and to watchers inside the program. The hub keeps the
 * latest JSON of each event, replays it to newcomers, and passes on only changes. Each stream
 * gathers text under its own lock until its connection takes it, and a callback tells the
 * connection that there is something to take or that the stream has ended.
 */
#include "serve_events.h"

#include <algorithm>
#include <utility>

namespace ctl::serve {
namespace {

// Events not yet taken: a status and a map event a second at most, a keep-alive each 15 s. A
// client this far behind has stopped reading.
constexpr std::size_t kMaxQueued = 64;

}  // namespace

// The blank line ends the event, so the JSON must be on a single line.
std::string EventText(const std::string& event, const std::string& json) {
    return "event: " + event + "\ndata: " + json + "\n\n";
}

void EventStream::OnReady(std::function<void()> ready) {
    const std::lock_guard lock(mutex_);
    ready_ = std::move(ready);
}

// True with empty text means nothing is waiting; false means the stream has ended. Taking resets
// the count, so a client that keeps reading stays below the limit.
bool EventStream::Take(std::string& text) {
    const std::lock_guard lock(mutex_);
    text.clear();
    if (ended_) {
        return false;
    }
    text.swap(pending_);
    queued_ = 0;
    return true;
}

bool EventStream::Push(const std::string& text) {
    bool ended = false;
    {
        const std::lock_guard lock(mutex_);
        // The limit counts pushes, not bytes: with 64 untaken, the next one ends the stream and
        // discards what was waiting.
        if (ended_ || queued_ >= kMaxQueued) {
            ended_ = true;
            pending_.clear();
        } else {
            pending_ += text;
            ++queued_;
        }
        ended = ended_;
    }
    Wake();
    return !ended;
}

void EventStream::End() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        pending_.clear();
    }
    Wake();
}

// The callback is copied under the lock and called outside it, so it may call Take on this stream.
// Pushes from the hub still run it under the hub's lock.
void EventStream::Wake() {
    std::function<void()> ready;
    {
        const std::lock_guard lock(mutex_);
        ready = ready_;
    }
    if (ready) {
        ready();
    }
}

std::shared_ptr<EventStream> EventHub::Open() {
    const std::lock_guard lock(mutex_);
    if (closed_ || streams_.size() >= kMaxStreams) {
        return nullptr;
    }
    auto stream = std::make_shared<EventStream>();
    // Replay and listing happen under one lock, so no change falls between them. No callback is
    // set yet, so the replayed text waits for the first Take.
    for (const auto& [event, json] : last_) {
        stream->Push(EventText(event, json));
    }
    streams_.push_back(stream);
    return stream;
}

void EventHub::Close(const std::shared_ptr<EventStream>& stream) {
    const std::lock_guard lock(mutex_);
    streams_.remove(stream);
}

void EventHub::Set(const std::string& event, const std::string& json) {
    const std::lock_guard lock(mutex_);
    auto it = std::ranges::find(last_, event, &std::pair<std::string, std::string>::first);
    if (it == last_.end()) {
        last_.emplace_back(event, json);
    } else if (it->second == json) {
        return;
    } else {
        it->second = json;
    }
    PushToAll(EventText(event, json));
    // Watchers run with the hub's lock held, which gives them changes in the order the streams get
    // them; one must not wait for a thread that needs the hub.
    for (const auto& watcher : watchers_) {
        watcher(event, json);
    }
}

std::string EventHub::Last(const std::string& event) {
    const std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(last_, event, &std::pair<std::string, std::string>::first);
    return it == last_.end() ? std::string() : it->second;
}

void EventHub::Watch(Watcher watcher) {
    const std::lock_guard lock(mutex_);
    for (const auto& [event, json] : last_) {
        watcher(event, json);
    }
    watchers_.push_back(std::move(watcher));
}

void EventHub::KeepAlive() {
    const std::lock_guard lock(mutex_);
    PushToAll(": keep-alive\n\n");
}

void EventHub::PushToAll(const std::string& text) {
    // A stream whose client fell behind ends; its connection closes it.
    for (const auto& stream : streams_) {
        stream->Push(text);
    }
}

void EventHub::CloseAll() {
    const std::lock_guard lock(mutex_);
    // Set under the lock that Open takes, so no stream can join after this loop. Ended streams
    // stay listed until Close removes them.
    closed_ = true;
    for (const auto& stream : streams_) {
        stream->End();
    }
}

}  // namespace ctl::serve
