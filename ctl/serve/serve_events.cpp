#include "serve_events.h"

#include <utility>

namespace ctl::serve {
namespace {

// Events not yet taken: a status and a map event a second at most, a keep-alive each 15 s. A
// client this far behind has stopped reading.
constexpr std::size_t kMaxQueued = 64;

}  // namespace

std::string EventText(const char* event, const std::string& json) {
    return std::string("event: ") + event + "\ndata: " + json + "\n\n";
}

void EventStream::OnReady(std::function<void()> ready) {
    const std::lock_guard lock(mutex_);
    ready_ = std::move(ready);
}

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
    if (!status_.empty()) {
        stream->Push(EventText("status", status_));
    }
    if (!map_.empty()) {
        stream->Push(EventText("map", map_));
    }
    streams_.push_back(stream);
    return stream;
}

void EventHub::Close(const std::shared_ptr<EventStream>& stream) {
    const std::lock_guard lock(mutex_);
    streams_.remove(stream);
}

void EventHub::SetStatus(const std::string& json) {
    Publish(status_, "status", json);
}

void EventHub::SetMap(const std::string& json) {
    Publish(map_, "map", json);
}

void EventHub::KeepAlive() {
    const std::lock_guard lock(mutex_);
    PushToAll(": keep-alive\n\n");
}

void EventHub::Publish(std::string& last, const char* event, const std::string& json) {
    const std::lock_guard lock(mutex_);
    if (json == last) {
        return;
    }
    last = json;
    PushToAll(EventText(event, json));
}

void EventHub::PushToAll(const std::string& text) {
    // A stream whose client fell behind ends; its connection closes it.
    for (const auto& stream : streams_) {
        stream->Push(text);
    }
}

void EventHub::CloseAll() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& stream : streams_) {
        stream->End();
    }
}

}  // namespace ctl::serve
