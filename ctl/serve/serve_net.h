// serve's connections: one thread does every socket's reading and writing on one Asio context,
// and bounds what each client may send and hold; a request that may wait on the switch goes to a
// small pool of threads once it is whole. serve_session.h is one connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "serve_events.h"
#include "serve_http.h"

namespace ctl::serve {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What one client may send and hold (the README's security section names each).
struct Bounds {
    // The request line, the header and the body, whole, from the moment the connection is ready
    // for the request (opened, or the last answer written).
    static constexpr std::chrono::seconds kRequestTime{5};
    // An answer written, or a stream's events taken by its client.
    static constexpr std::chrono::seconds kWriteTime{10};
    static constexpr std::size_t kHeaderBytes = 8192;  // the request line and the header lines
    static constexpr std::size_t kBodyBytes = 4096;    // however it is sent
    static constexpr std::size_t kConnectionsPerAddress = 32;
    static constexpr std::size_t kStreamsPerAddress = 8;
    static constexpr std::size_t kThreads = 2;   // for requests that wait on the switch
    static constexpr std::size_t kWaiting = 32;  // whole requests waiting for one of them
};

// How many of something each client address holds.
class Tally {
  public:
    // One more for `address`; null when it holds `most` already. Given back when the last copy
    // of what is returned goes.
    std::shared_ptr<void> Take(const std::string& address, std::size_t most);

  private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

// Threads for the requests that may wait on the switch.
class Pool {
  public:
    explicit Pool(std::size_t threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // False when Bounds::kWaiting jobs wait already, or the pool stops.
    bool Post(std::function<void()> job);
    // The jobs under way finish; the ones waiting are dropped.
    void Stop();

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// A connection that can be told to end: the server stops.
class Closable {
  public:
    virtual ~Closable() = default;
    // On the network thread: a connection waiting for a request closes; one in the middle of
    // an answer closes once it is written.
    virtual void Close() = 0;
};

// What every connection shares.
struct Shared {
    Shared(const Site& s, SwitchWorker& w, EventHub& h, asio::io_context& i, Pool& p)
        : site(s), worker(w), hub(h), io(i), pool(p) {}

    const Site& site;
    SwitchWorker& worker;
    EventHub& hub;
    asio::io_context& io;
    Pool& pool;
    Tally connections;
    Tally streams;
    std::atomic<bool> stopping{false};
    std::atomic<int> open{0};  // connections

    void Register(const std::weak_ptr<Closable>& connection);
    void CloseAll();  // on the network thread

  private:
    std::mutex mutex_;
    std::list<std::weak_ptr<Closable>> connections_;
};

// Starts a new connection: plain HTTP, or TLS first.
class Transport {
  public:
    virtual ~Transport() = default;
    // `slot`: the connection's place in its address's count.
    virtual void Start(tcp::socket socket, Shared& shared, std::shared_ptr<void> slot,
                       const std::string& address) = 0;
};
std::unique_ptr<Transport> PlainTransport();
// HTTPS with --cert and --key (serve_tls.cpp; in a build without TLS, serve_tls_none.cpp refuses
// them), else plain HTTP. Null, said, when it cannot be had.
std::unique_ptr<Transport> MakeTransport(const Options& options);

class Server {
  public:
    Server(const Site& site, SwitchWorker& worker, EventHub& hub,
           std::unique_ptr<Transport> transport);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false when the address cannot be had.
    bool Listen(const std::string& host, int port);
    void Start();
    // No new connection nor request; the requests under way are answered.
    void Close();
    // Once the switch's worker has stopped: the answers under way written, the thread ended.
    void Finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ctl::serve
