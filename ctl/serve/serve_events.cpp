#include "serve_events.h"

#include <algorithm>

namespace ctl::serve {
namespace {

// A status and a map event a second at most: a client this far behind has stopped reading.
constexpr std::size_t kMaxQueued = 64;

}  // namespace

std::string EventText(const char* event, const std::string& json) {
    return std::string("event: ") + event + "\ndata: " + json + "\n\n";
}

bool EventStream::Next(std::string& text, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return ended_ || !pending_.empty(); });
    if (ended_) {
        return false;
    }
    text.swap(pending_);
    pending_.clear();
    queued_ = 0;
    return true;
}

bool EventStream::Push(const std::string& text) {
    {
        const std::lock_guard lock(mutex_);
        if (ended_ || queued_ >= kMaxQueued) {
            ended_ = true;
        } else {
            pending_ += text;
            ++queued_;
        }
    }
    changed_.notify_one();
    return !ended_;
}

void EventStream::End() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_one();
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

void EventHub::Publish(std::string& last, const char* event, const std::string& json) {
    const std::lock_guard lock(mutex_);
    if (json == last) {
        return;
    }
    last = json;
    const std::string text = EventText(event, json);
    // A stream whose client fell behind ends; its connection thread closes it.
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

std::size_t EventHub::OpenCount() {
    const std::lock_guard lock(mutex_);
    return streams_.size();
}

}  // namespace ctl::serve
