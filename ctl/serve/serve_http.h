// serve's HTTP side: the checks every request passes, the page and the JSON API on cpp-httplib.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>

#include "args.h"
#include "serve_events.h"
#include "serve_guard.h"
#include "serve_switch.h"

namespace ctl::serve {

// The page, ctl/web/index.html as it was at build time (serve_page.cpp, generated).
extern const std::string_view kPage;

struct Site {
    Listen listen;
    std::string token;  // empty: none needed (loopback)
    std::string machineName;
};

// The server: HTTPS with --cert and --key (serve_tls.cpp; in a build without TLS,
// serve_tls_none.cpp refuses them), else plain HTTP. Null, said, when it cannot be had.
std::unique_ptr<httplib::Server> MakeServer(const Options& options);

// Routes and checks on `server`; `site`, `worker` and `hub` outlive it.
void SetUpServer(httplib::Server& server, const Site& site, SwitchWorker& worker, EventHub& hub);

// Connection threads: kMaxStreams for the event streams and as many again for the rest. While
// all are busy and a few connections wait, no more are accepted (the listen backlog holds them).
class ConnectionPool : public httplib::TaskQueue {
  public:
    ConnectionPool();
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool shutdown_ = false;
};

}  // namespace ctl::serve
