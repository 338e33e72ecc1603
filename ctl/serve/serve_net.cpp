/*
 * Runs the server's network side on one thread: Accept takes a socket, Take counts it against its
 * client's address, and the Transport makes it a Session kept alive by its own pending work. The
 * free functions turn parser errors, answers and event streams into the bytes a Session writes.
 * Tally, Pool and the connection list in Shared each guard their state with a mutex. A Server is
 * used in the order Listen, Start, Close, Finish: Close only posts work to the network thread,
 * while Finish waits for that thread from outside.
 */
#include "serve_net.h"

#include <boost/asio/steady_timer.hpp>

#include "serve_platform.h"
#include "serve_session.h"

namespace ctl::serve {
namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);          // a comment on each event stream
constexpr auto kAcceptAgain = std::chrono::milliseconds(100);  // after a failed accept
// At a stop, the answers under way get this long to be written.
constexpr auto kLastWrites = std::chrono::milliseconds(500);

class Plain : public Transport {
  public:
    void Start(tcp::socket socket, Shared& shared, std::shared_ptr<void> slot,
               const std::string& address) override {
        // A Session must be owned by a shared_ptr, because Run calls shared_from_this. This
        // pointer goes when the statement ends; the handlers Run starts hold their own.
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared,
                                                     std::move(slot), address)
            ->Run();
    }
};

}  // namespace

std::optional<Response> FailureAnswer(const ErrorCode& ec) {
    // What follows is not read: the connection ends after the answer.
    const auto closing = [](Response res) {
        // Session::Write reads this flag back and then shuts the connection down instead of
        // reading another request.
        res.keep_alive(false);
        return res;
    };
    // The session's buffer holds at most 2 * 8192 = 16384 bytes; filling it is answered like a
    // header over its limit.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return closing(ErrorResponse(431, ErrorText(431)));
    }
    if (ec == http::error::body_limit) {
        return closing(ErrorResponse(413, ErrorText(413)));
    }
    // Anything else the parser says is a request that does not parse (a bad Content-Length, a
    // line that is no header line, ...); a socket's error, the end of it or its time-out get
    // nothing.
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
        // bad_method only serves to reach the category that all http::error values share.
        return closing(ErrorResponse(400, ErrorText(400)));
    }
    // With no answer, Session::Failed starts nothing new, so the session's last reference goes and
    // the connection closes.
    return std::nullopt;
}

// The Response only collects the header fields. A stream has no length known ahead, so version 11
// (HTTP/1.1) gets chunks and version 10 ends with the connection.
std::string EventsHead(unsigned version) {
    Response res{http::status::ok, version};
    AddCommonHeaders(res);
    res.set(http::field::content_type, "text/event-stream");
    // Not to be held back by a reverse proxy.
    res.set("X-Accel-Buffering", "no");
    std::string head = version >= 11 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
    for (const auto& field : res) {
        head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    head += version >= 11 ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// Adds no length of its own: where the body ends for the client depends on the fields already in
// `res`.
std::string Wire(const Response& res) {
    std::string out = res.version() >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    out += std::to_string(res.result_int()) + " " + std::string(res.reason()) + "\r\n";
    for (const auto& field : res) {
        out += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    }
    out += "\r\n";
    out += res.body();
    return out;
}

// The size is built from its last hex digit forward: for 26 bytes, 26 % 16 gives "a", then 1 goes
// before it, "1a". Empty text would get no digit at all, so Session::Pump leaves it out.
std::string Chunk(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string size;
    for (std::size_t n = text.size(); n > 0; n /= 16) {
        size.insert(size.begin(), kDigits[n % 16]);
    }
    return size + "\r\n" + text + "\r\n";
}

std::shared_ptr<void> Tally::Take(const std::string& address, std::size_t most) {
    {
        const std::lock_guard lock(mutex_);
        // A new address starts at 0. With `most` at 32, the 32nd Take raises 31 to 32 and the 33rd
        // gets null.
        std::size_t& count = counts_[address];
        if (count >= most) {
            return nullptr;
        }
        ++count;
    }
    // Made after the lock is released: should this allocation fail, shared_ptr runs the deleter at
    // once, which locks the same mutex. `this` makes the pointer non-null and is used by the
    // deleter, so the Tally must outlive every slot.
    return std::shared_ptr<void>(static_cast<void*>(this), [this, address](void*) {
        const std::lock_guard lock(mutex_);
        const auto it = counts_.find(address);
        if (it != counts_.end() && --it->second == 0) {
            // Erasing at zero keeps the map to addresses that hold something now.
            counts_.erase(it);
        }
    });
}

Pool::Pool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

Pool::~Pool() {
    Stop();
}

bool Pool::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        // Only queued jobs count, not running ones: with both threads busy, 32 more may wait and
        // the next is refused.
        if (stop_ || jobs_.size() >= Bounds::kWaiting) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void Pool::Stop() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so a thread between its check and its sleep cannot miss the
        // wake-up.
        stop_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
        // Lets Stop run twice, as it does when the destructor follows Finish.
        if (t.joinable()) {
            t.join();
        }
    }
}

void Pool::Work() {
    for (;;) {
        // Local to each round, so a finished job's hold on its session ends before the next wait.
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            // Empty after the wait means a stop: Stop cleared the queue and Post adds nothing
            // afterwards.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // The job's own answer says so; nothing else is to end.
        }
    }
}

void Shared::Register(const std::weak_ptr<Closable>& connection) {
    const std::lock_guard lock(mutex_);
    // Dropping dead entries at each new connection keeps the list from growing with every client
    // ever served.
    connections_.remove_if([](const std::weak_ptr<Closable>& c) { return c.expired(); });
    connections_.push_back(connection);
}

void Shared::CloseAll() {
    std::list<std::weak_ptr<Closable>> all;
    {
        const std::lock_guard lock(mutex_);
        // Taken out whole, so that no Close runs with the mutex held.
        all.swap(connections_);
    }
    for (const auto& c : all) {
        if (auto connection = c.lock()) {
            connection->Close();
        }
    }
}

std::unique_ptr<Transport> PlainTransport() {
    return std::make_unique<Plain>();
}

// Declared in this order so that the context, with the connections its handlers hold, goes
// before what they use.
struct Server::Impl {
    // `shared` is built before `io`; that works because its constructor only binds the reference.
    Impl(const Site& site, SwitchWorker& worker, EventHub& hub, std::unique_ptr<Transport> t)
        : transport(std::move(t)), shared{site, worker, hub, io, pool} {}

    void Accept();
    void Take(tcp::socket socket);
    void KeepAlive();
    void Run();

    std::unique_ptr<Transport> transport;
    Pool pool{Bounds::kThreads};
    Shared shared;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer keepAlive{io};
    asio::steady_timer acceptAgain{io};
    std::thread thread;
};

void Server::Impl::Accept() {
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error; without this check that
        // would set the retry timer during a stop.
        if (!acceptor.is_open() || shared.stopping) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: again in a moment rather than at once.
            acceptAgain.expires_after(kAcceptAgain);
            acceptAgain.async_wait([this](ErrorCode e) {
                if (!e) {
                    Accept();
                }
            });
            return;
        }
        Take(std::move(socket));
        Accept();
    });
}

void Server::Impl::Take(tcp::socket socket) {
    ErrorCode ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    // The client may be gone already; returning destroys the socket, which closes it.
    if (ec) {
        return;
    }
    const std::string address = remote.address().to_string();
    auto slot = shared.connections.Take(address, Bounds::kConnectionsPerAddress);
    if (!slot) {
        return;  // over its address's bound: closed at once
    }
    // Small events and answers go out without waiting to be joined with later data. A failure here
    // is ignored, as the connection works without it.
    socket.set_option(tcp::no_delay(true), ec);
    transport->Start(std::move(socket), shared, std::move(slot), address);
}

void Server::Impl::KeepAlive() {
    keepAlive.expires_after(kKeepAlive);
    keepAlive.async_wait([this](ErrorCode ec) {
        if (!ec) {
            shared.hub.KeepAlive();
            KeepAlive();
        }
    });
}

void Server::Impl::Run() {
    // No handler's exception ends the process: the one that threw is dropped, the rest go on.
    for (;;) {
        try {
            // After an exception, run() may be called again without restart(). It returns normally
            // once the context is stopped or has no work left.
            io.run();
            return;
        } catch (...) {
        }
    }
}

Server::Server(const Site& site, SwitchWorker& worker, EventHub& hub,
               std::unique_ptr<Transport> transport)
    : impl_(std::make_unique<Impl>(site, worker, hub, std::move(transport))) {}

Server::~Server() {
    try {
        // True only when Start ran and Finish did not; answers still being written are then cut
        // off.
        if (impl_->thread.joinable()) {
            impl_->io.stop();
            impl_->thread.join();
        }
        impl_.reset();
    } catch (...) {
        EndNow(128 + StopSignal());  // a stop that cannot finish ends at once
    }
}

bool Server::Listen(const std::string& host, int port) {
    ErrorCode ec;
    tcp::resolver resolver(impl_->io);
    const auto found = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
        return false;
    }
    for (const auto& entry : found) {
        tcp::acceptor& a = impl_->acceptor;
        // An earlier address may have failed after its open, so each try starts from a closed
        // acceptor. The first address that listens is the only one used.
        a.close(ec);
        a.open(entry.endpoint().protocol(), ec);
        if (ec) {
            continue;
        }
        // Has to come between open and bind, since bind is what the options affect.
        SetListenOptions(static_cast<net::Socket>(a.native_handle()));
        a.bind(entry.endpoint(), ec);
        if (!ec) {
            a.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (!ec) {
            return true;
        }
    }
    impl_->acceptor.close(ec);
    return false;
}

void Server::Start() {
    // Both operations are pending before the thread starts; otherwise run() could find no work and
    // return at once.
    impl_->Accept();
    impl_->KeepAlive();
    impl_->thread = std::thread([this] { impl_->Run(); });
}

void Server::Close() {
    // The acceptor and timers belong to the network thread. `stopping` is set first so that
    // handlers finishing later start no new request.
    asio::post(impl_->io, [this] {
        impl_->shared.stopping = true;
        ErrorCode ec;
        impl_->acceptor.close(ec);
        impl_->keepAlive.cancel();
        impl_->acceptAgain.cancel();
        impl_->shared.CloseAll();
    });
}

void Server::Finish() {
    // Joining the pool first means its last answers are already posted to `io` when the wait for
    // open connections begins.
    impl_->pool.Stop();
    const auto until = std::chrono::steady_clock::now() + kLastWrites;
    while (impl_->shared.open > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->io.stop();
    impl_->thread.join();
}

}  // namespace ctl::serve
