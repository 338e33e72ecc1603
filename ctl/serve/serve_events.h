// serve's event streams: the poll thread hands each change to every stream's own bounded queue
// and never waits for a client; the network thread writes each queue out as its client takes it.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ctl::serve {

class EventStream {
  public:
    // Called, from any thread and without a lock of ours held, whenever text is queued or the
    // stream is to end; the stream's owner then Takes. Set once, before the first Take.
    void OnReady(std::function<void()> ready);
    // What is queued (empty when nothing is), taken. False once the stream is to end: the server
    // stops, or its client fell too far behind.
    bool Take(std::string& text);

  private:
    friend class EventHub;
    // False when the queue is full: the client does not read.
    bool Push(const std::string& text);
    void End();
    void Wake();

    std::mutex mutex_;
    std::string pending_;
    std::size_t queued_ = 0;
    bool ended_ = false;
    std::function<void()> ready_;
};

class EventHub {
  public:
    static constexpr std::size_t kMaxStreams = 64;

    // A new stream with the status and the map as they are now already queued; null when
    // kMaxStreams are open or the hub is closed.
    std::shared_ptr<EventStream> Open();
    void Close(const std::shared_ptr<EventStream>& stream);

    // An object as JSON under its event's name ("status", "map", ...): an event to every stream
    // and every watcher when it differs from the last of that name. A new stream starts with the
    // last of each, in the order the names first came.
    void Set(const std::string& event, const std::string& json);
    void SetStatus(const std::string& json) { Set("status", json); }
    void SetMap(const std::string& json) { Set("map", json); }
    // The last object of that name; empty when none came yet.
    std::string Last(const std::string& event);
    // Called with each change (and at once with the last of each), under the hub's lock, so in
    // the order they came: it must not wait.
    using Watcher = std::function<void(const std::string& event, const std::string& json)>;
    void Watch(Watcher watcher);
    // A comment line to every stream, so that proxies and browsers keep it open.
    void KeepAlive();
    // Ends every stream, and no new one opens: the server stops.
    void CloseAll();

  private:
    void PushToAll(const std::string& text);

    std::mutex mutex_;
    std::list<std::shared_ptr<EventStream>> streams_;
    std::vector<std::pair<std::string, std::string>> last_;  // a few names: a list is enough
    std::vector<Watcher> watchers_;
    bool closed_ = false;
};

// "event: NAME\ndata: JSON\n\n".
std::string EventText(const std::string& event, const std::string& json);

}  // namespace ctl::serve
