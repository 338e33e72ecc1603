// serve's event streams: the poll thread hands each change to every stream's own queue and never
// waits for a client; each stream's connection thread waits on its queue alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace ctl::serve {

class EventStream {
  public:
    // The next events' text, waiting up to `wait`; empty on time-out. False once the stream is
    // to end: the server stops, or its client fell too far behind.
    bool Next(std::string& text, std::chrono::milliseconds wait);

  private:
    friend class EventHub;
    // False when the queue is full: the client does not read.
    bool Push(const std::string& text);
    void End();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::size_t queued_ = 0;
    bool ended_ = false;
};

class EventHub {
  public:
    static constexpr std::size_t kMaxStreams = 64;

    // A new stream with the status and the map as they are now already queued; null when
    // kMaxStreams are open or the hub is closed.
    std::shared_ptr<EventStream> Open();
    void Close(const std::shared_ptr<EventStream>& stream);

    // The status (map) object as JSON: an event to every stream when it differs from the last.
    void SetStatus(const std::string& json);
    void SetMap(const std::string& json);
    // Ends every stream, and no new one opens: the server stops.
    void CloseAll();
    std::size_t OpenCount();

  private:
    void Publish(std::string& last, const char* event, const std::string& json);

    std::mutex mutex_;
    std::list<std::shared_ptr<EventStream>> streams_;
    std::string status_;
    std::string map_;
    bool closed_ = false;
};

// "event: NAME\ndata: JSON\n\n".
std::string EventText(const char* event, const std::string& json);

}  // namespace ctl::serve
