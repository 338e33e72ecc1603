#include "serve_http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "frames.h"
#include "serve_platform.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::json;
using Request = httplib::Request;
using Response = httplib::Response;
using Outcome = httplib::Server::HandlerResponse;

constexpr std::size_t kMaxBody = 4096;
constexpr std::size_t kMaxWaiting = 64;  // connections accepted while every thread is busy
constexpr auto kKeepAlive = std::chrono::seconds(15);
const char* const kCookie = "quorvan_token";

// The single page's own inline script and style, nothing from elsewhere.
const char* const kPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct Route {
    const char* path;
    const char* allow;  // the Allow header's value
};
const Route kRoutes[] = {
    {"/", "GET, HEAD"},      {"/api/status", "GET, HEAD"},   {"/api/events", "GET"},
    {"/api/select", "POST"}, {"/api/map", "GET, HEAD, PUT"},
};

void Reply(Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_content(answer.json, "application/json");
}

Outcome Refuse(Response& res, int status, const std::string& text) {
    Reply(res, ErrorAnswer(status, text));
    // The body the refused request may carry is not read: the connection cannot go on.
    res.set_header("Connection", "close");
    return Outcome::Handled;
}

const char* ErrorText(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "no such page";
        case 413:
            return "the body is over 4 KiB";
        case 414:
            return "the address is too long";
        default:
            return "the request failed";
    }
}

bool Authorized(const Site& site, const Request& req) {
    const std::string bearer = req.get_header_value("Authorization");
    if (bearer.rfind("Bearer ", 0) == 0 && SameSecret(bearer.substr(7), site.token)) {
        return true;
    }
    const std::string cookie = CookieValue(req.get_header_value("Cookie"), kCookie);
    if (!cookie.empty() && SameSecret(cookie, site.token)) {
        return true;
    }
    // The address printed at start: the page sets the cookie from it.
    return req.path == "/" && req.has_param("token") &&
           SameSecret(req.get_param_value("token"), site.token);
}

bool IsJson(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    type.erase(type.find_last_not_of(' ') + 1);
    std::ranges::transform(type, type.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

Outcome Guard(const Site& site, const Request& req, Response& res) {
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host, site.listen, site.machineName)) {
        return Refuse(res, 403, "foreign Host '" + host.substr(0, 100) + "'");
    }
    if (!site.token.empty() && !Authorized(site, req)) {
        return Refuse(res, 401, "no or wrong token: open the address quorvan-ctl serve printed");
    }
    const auto* route =
        std::ranges::find_if(kRoutes, [&](const Route& r) { return req.path == r.path; });
    if (route == std::end(kRoutes)) {
        return Refuse(res, 404, "no such page");
    }
    const std::string allow = route->allow;
    if (allow.find(req.method) == std::string::npos) {
        res.set_header("Allow", allow);
        return Refuse(res, 405, req.method + " is not for " + req.path + " (" + allow + ")");
    }
    if (req.method == "POST" || req.method == "PUT") {
        if (req.has_header("Origin") &&
            req.get_header_value("Origin") != OriginOf(site.listen, host)) {
            return Refuse(res, 403, "foreign Origin");
        }
        if (!IsJson(req.get_header_value("Content-Type"))) {
            return Refuse(res, 415, "the body must be application/json");
        }
    }
    return Outcome::Unhandled;
}

// {"antenna": 1|2|3|4|"none"|"band"|"<name>"} into 1 to 4, 0 or -1.
bool SelectionOf(const Json& body, const AntennaNames& names, int& selection, std::string& error) {
    if (!body.is_object() || !body.contains("antenna") || body.size() != 1) {
        error = "the body is {\"antenna\": 1 to 4, \"none\", \"band\" or a name}";
        return false;
    }
    const Json& a = body["antenna"];
    if (a.is_number_integer() && a.get<int>() >= 1 && a.get<int>() <= 4) {
        selection = a.get<int>();
        return true;
    }
    if (a == "none" || a == "band") {
        selection = a == "none" ? 0 : -1;
        return true;
    }
    if (a.is_string()) {
        return AntennaByName(names, a.get<std::string>(), selection, error);
    }
    error = "the antenna is 1 to 4, \"none\", \"band\" or a name";
    return false;
}

// {"160M": 1, "80M": "none", ...}: the bands named and their antennas 0 to 4.
bool ChangesOf(const Json& body, MapChanges& changes, std::string& error) {
    if (!body.is_object() || body.empty()) {
        error = "the body is {\"BAND\": 0 to 4 or \"none\", ...}, BAND 160M to 10M";
        return false;
    }
    for (const auto& [band, value] : body.items()) {
        const int i = BandIndexFromName(band);
        if (i < 0) {
            error = "no band '" + band + "' (160M to 10M)";
            return false;
        }
        if (value == "none") {
            changes[i] = 0;
        } else if (value.is_number_integer() && value.get<int>() >= 0 && value.get<int>() <= 4) {
            changes[i] = value.get<int>();
        } else {
            error = band + ": the antenna is 0 to 4 or \"none\"";
            return false;
        }
    }
    return true;
}

bool ParseBody(const Request& req, Response& res, Json& body) {
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        Reply(res, ErrorAnswer(400, "the body is no JSON"));
        return false;
    }
    return true;
}

void ServeEvents(EventHub& hub, Response& res) {
    std::shared_ptr<EventStream> stream = hub.Open();
    if (!stream) {
        Reply(res, ErrorAnswer(503, "too many event streams open"));
        return;
    }
    // Not to be held back by a reverse proxy.
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
            std::string text;
            if (!stream->Next(text, kKeepAlive)) {
                return false;  // the server stops, or this client stopped reading
            }
            if (text.empty()) {
                text = ": keep-alive\n\n";
            }
            return sink.write(text.data(), text.size());
        },
        [&hub, stream](bool) { hub.Close(stream); });
}

void AddRoutes(httplib::Server& server, const Site& site, SwitchWorker& worker, EventHub& hub) {
    server.Get("/", [&site](const Request& req, Response& res) {
        if (!site.token.empty() && req.has_param("token")) {
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + site.token +
                                             "; HttpOnly; SameSite=Strict; Path=/" +
                                             (site.listen.tls ? "; Secure" : ""));
        }
        res.set_content(std::string(kPage), "text/html; charset=utf-8");
    });
    server.Get("/api/status", [&worker](const Request&, Response& res) {
        Reply(res, Answer{200, worker.StatusJson()});
    });
    server.Get("/api/events", [&hub](const Request&, Response& res) { ServeEvents(hub, res); });
    server.Post("/api/select", [&worker](const Request& req, Response& res) {
        Json body;
        int selection = 0;
        std::string error;
        if (!ParseBody(req, res, body)) {
            return;
        }
        if (!SelectionOf(body, worker.Names(), selection, error)) {
            Reply(res, ErrorAnswer(400, error));
            return;
        }
        Reply(res, worker.Select(selection));
    });
    server.Get("/api/map",
               [&worker](const Request&, Response& res) { Reply(res, worker.ReadMap()); });
    server.Put("/api/map", [&worker](const Request& req, Response& res) {
        Json body;
        MapChanges changes;
        std::string error;
        if (!ParseBody(req, res, body)) {
            return;
        }
        if (!ChangesOf(body, changes, error)) {
            Reply(res, ErrorAnswer(400, error));
            return;
        }
        Reply(res, worker.StoreMap(changes));
    });
}

}  // namespace

void SetUpServer(httplib::Server& server, const Site& site, SwitchWorker& worker, EventHub& hub) {
    server.new_task_queue = [] { return new ConnectionPool; };
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.set_tcp_nodelay(true);
    server.set_default_headers({
        {"Content-Security-Policy", kPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    server.set_pre_routing_handler(
        [&site](const Request& req, Response& res) { return Guard(site, req, res); });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
            if (!res.body.empty()) {
                return Outcome::Unhandled;
            }
            Reply(res, ErrorAnswer(res.status, ErrorText(res.status)));
            return Outcome::Handled;
        }));
    server.set_exception_handler([](const Request&, Response& res, const std::exception_ptr&) {
        Reply(res, ErrorAnswer(500, "the server failed"));
    });
    AddRoutes(server, site, worker, hub);
}

ConnectionPool::ConnectionPool() {
    for (std::size_t i = 0; i < 2 * EventHub::kMaxStreams; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

void ConnectionPool::enqueue(std::function<void()> fn) {
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return shutdown_ || jobs_.size() < kMaxWaiting; });
        jobs_.push_back(std::move(fn));
    }
    ready_.notify_one();
}

void ConnectionPool::shutdown() {
    {
        const std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void ConnectionPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        room_.notify_one();
        job();
    }
}

}  // namespace ctl::serve
